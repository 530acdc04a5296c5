#include "transfer/game_path_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every name with what the rule says of it: null for a name taken, else a part of the reason.
TEST(GamePathRule, NamesAndReasons) {
    const std::string longest(kMaxGamePathUnits, 'a');
    const std::string deep = "data/" + std::string(kMaxGamePathUnits - 5, 'b');
    // Three bytes but one UTF-16 unit each; four bytes and two units.
    std::string cjk;
    for (std::size_t i = 0; i < kMaxGamePathUnits; ++i) cjk += "数";
    std::string astral;
    for (std::size_t i = 0; i < kMaxGamePathUnits / 2 + 1; ++i) astral += "\xF0\x9F\x98\x80";
    const std::pair<std::string, const char*> cases[] = {
        {"bin/x.dll", nullptr},
        {"a/b..c/x.dll", nullptr},
        {"..x/y", nullptr},
        {"a\\b.dll", nullptr},
        {"./data//sound.pak", nullptr},  // "." and empty parts mean nothing
        {".hidden", nullptr},
        {"a.b.", "ends in"},
        {"数据/声音.pak", nullptr},
        {"console.dll", nullptr},  // only the names themselves are devices
        {"com10", nullptr},
        {"com0.dll", nullptr},
        {"lpt", nullptr},
        {"nul_/x", nullptr},
        {"auxiliary.txt", nullptr},
        {longest, nullptr},
        {deep, nullptr},
        {cjk, nullptr},
        // What leaves the game folder.
        {"", "empty"},
        {"a/../../x.dll", "leave the game folder"},
        {"..", "leave the game folder"},
        {"/x.dll", "leave the game folder"},
        {"\\x.dll", "leave the game folder"},
        {"c:x.dll", "leave the game folder"},
        {"dir/", "a folder"},
        // What Windows reads as another file, or as no file.
        {"ab:c", "\":\""},
        {"data/x.pak:stream", "\":\""},
        {"ab:", "\":\""},
        {"CON", "device"},
        {"nul.txt", "device"},
        {"Com1.dll", "device"},
        {"data/lpt9.tar.gz", "device"},
        {"PRN/x.dll", "device"},
        {"aux .txt", "device"},  // the blank before the dot is dropped
        {"com\xC2\xB9", "device"},
        {"CONOUT$", "device"},
        {"a.", "ends in"},
        {"b ", "ends in"},
        {"dir./x.dll", "ends in"},
        {"dir /x.dll", "ends in"},
        {"...", "ends in"},
        {longest + "a", "longer"},
        {deep + "b", "longer"},
        {cjk + "a", "longer"},
        {astral, "longer"},
    };
    for (const auto& [path, reason] : cases) {
        const char* problem = gamePathProblem(path);
        if (reason == nullptr) {
            EXPECT_EQ(problem, nullptr) << path << ": " << problem;
            EXPECT_TRUE(isSafeGamePath(path)) << path;
        } else {
            ASSERT_NE(problem, nullptr) << path;
            EXPECT_NE(std::string(problem).find(reason), std::string::npos) << path << ": " << problem;
            EXPECT_FALSE(isSafeGamePath(path)) << path;
        }
    }
    EXPECT_NE(gamePathProblem(std::string("a\0b", 3)), nullptr);
}

TEST(GamePathRule, CaseFoldedKeyFoldsEveryCasedScriptWindowsFolds) {
    const std::pair<const char*, const char*> same[] = {
        {"Data/Sound.PAK", "data\\sound.pak"},
        {"ÄÖÜ.pak", "äöü.pak"},
        {"ŁÓDŹ/Ÿ", "łódź/ÿ"},
        {"ΑΒΓ/Ά.dat", "αβγ/ά.dat"},
        {"ДАННЫЕ/Ё.txt", "данные/ё.txt"},
        {"ＡＢＣ", "ａｂｃ"},
        {"./a//b", "A/B"},
    };
    for (const auto& [a, b] : same) EXPECT_EQ(caseFoldedKey(a), caseFoldedKey(b)) << a << " " << b;
    const std::pair<const char*, const char*> other[] = {
        {"×", "÷"},   // not letters
        {"ß", "ss"},  // one letter is never two
        {"数据", "數據"},
        {"a\xff", "A\xfe"},  // stray bytes stand for themselves
        {"ĸ", "Ĺ"},
    };
    for (const auto& [a, b] : other) EXPECT_NE(caseFoldedKey(a), caseFoldedKey(b)) << a << " " << b;
}

// The first spelling of a file wins; the same spelling again (in any separator) is no twin.
TEST(GamePathNames, TheLaterCaseTwinIsRefused) {
    GamePathNames names;
    EXPECT_EQ(names.take("Data/A.txt"), nullptr);
    EXPECT_EQ(names.take("Data/A.txt"), nullptr);
    EXPECT_EQ(names.take("Data\\A.txt"), nullptr);
    EXPECT_EQ(names.take("data/b.txt"), nullptr);  // another file in the folder's other spelling
    const std::string* first = names.take("data/a.TXT");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, "Data/A.txt");
    ASSERT_NE(names.take("DATA/B.txt"), nullptr);
    EXPECT_EQ(*names.take("DATA/B.txt"), "data/b.txt");
    EXPECT_EQ(names.take("ä"), nullptr);
    ASSERT_NE(names.take("Ä"), nullptr);
    EXPECT_EQ(*names.take("Ä"), "ä");
}

}  // namespace

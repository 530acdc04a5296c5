/*
 * Checks the path helpers of the game folder and the functions that list files and create folders.
 * The tests that need a game folder call becomeHome() on a temporary folder first and take its
 * result as the path to expect. The listing tests share a fixture that writes one small tree
 * before each test and compares names relative to it as sets, so they do not depend on the order
 * in which a folder is read.
 */
#include "transfer/game_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/file_system.h"
#include "tests/fixtures/temp_folder.h"

namespace {

using testing_support::TempFolder;
namespace fs = std::filesystem;

// Windows file names ignore case: "a.TXT" is written over "a.txt".
#if defined(_WIN32)
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

TEST(SafeGamePath, Cases) {
    const std::pair<const char*, bool> cases[] = {
        {"bin/x.dll", true},     {"a/b..c/x.dll", true}, {"..x/y", true},  {"a\\b.dll", true},
        {"a/../../x.dll", false}, {"/x.dll", false},      {"\\x.dll", false}, {"c:x.dll", false},
        {"..", false},            {"a/..", false},        {"", false},       {"dir/", false},
    };
    for (const auto& [path, safe] : cases) EXPECT_EQ(isSafeGamePath(path), safe) << path;
    // The length is given because a std::string built from the bare literal would stop at the NUL
    // and test only "a".
    EXPECT_FALSE(isSafeGamePath(std::string("a\0b", 3)));
}

TEST(GameFolder, LivesInTheDataFolderAndEndsWithASeparator) {
    TempFolder home;
    const std::string expected = home.becomeHome();
    EXPECT_EQ(getGameFolder(), expected);
    EXPECT_EQ(getGameFolder().back(), platform::nativeSeparator);
    // The folder above it is created on demand; the game folder itself is not.
    EXPECT_TRUE(fs::is_directory(home.file("data")));
    EXPECT_FALSE(fs::exists(expected));
}

TEST(GameFileKey, OneKeyForEverySpellingOfAFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"Data/Sound.PAK", "data/sound.pak"}, {"data\\sound.pak", "data/sound.pak"},
        {"./data//./sound.pak", "data/sound.pak"}, {"data/sound.pak/", "data/sound.pak"},
        {"数据/Ä.pak", "数据/Ä.pak"},  // only ASCII letters fold
        {"", ""}, {"./.", ""},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(gameFileKey(path), key) << path;
    // Both separators split, and the empty part and "." are dropped, which leaves a, b and c.
    EXPECT_EQ(gamePathParts("a//./b\\c").size(), 3u);
}

class ListFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"a.txt", "a.TXT", "a.txt.bak", "txt", "sub/b.txt", "sub/deep/c.txt",
                              "sub/deep/d.bin", ".hidden.txt", ".git/e.txt"}) {
            dir.write(f, "x");
        }
    }
    std::set<std::string> relative(const FileList& files) const {
        std::set<std::string> names;
        // Cuts the folder and one separator, so each path must begin with dir.path() followed by a
        // single separator.
        for (const auto& f : files) names.insert(f.substr(dir.path().size() + 1));
        return names;
    }
    TempFolder dir;
};

TEST_F(ListFilesTest, FilterMatchesTheExtensionExactly) {
    FileList files;
    EXPECT_EQ(listFiles(files, dir.path(), "txt", false), 0);
    // "a.TXT" and "a.txt.bak" fail the filter, while "txt", a name without a dot, passes it.
    EXPECT_EQ(relative(files), (std::set<std::string>{"a.txt", "txt"}));
}

TEST_F(ListFilesTest, RecursionSkipsDotNamesAndAppendsToTheList) {
    FileList files{"kept"};
    EXPECT_EQ(listFiles(files, dir.path() + "/", "", true), 0);
    ASSERT_EQ(files.front(), "kept");
    // This has to go before relative() runs: "kept" is shorter than the folder's path, and
    // substr() would throw.
    files.erase(files.begin());
    std::set<std::string> expected;
    for (const char* name : {"a.txt", "a.txt.bak", "txt", "sub/b.txt", "sub/deep/c.txt", "sub/deep/d.bin"}) {
        expected.insert(platform::toNativePath(name));
    }
    if (!kNamesIgnoreCase) expected.insert("a.TXT");
    EXPECT_EQ(relative(files), expected);
    // A subfolder's files come right after the subfolder, before later entries of its parent.
    // (The folder keeps the separator it was given with; compare in native form.)
    for (std::string& file : files) file = platform::toNativePath(file);
    const auto deepC = std::find(files.begin(), files.end(), dir.file("sub/deep/c.txt"));
    const auto deepD = std::find(files.begin(), files.end(), dir.file("sub/deep/d.bin"));
    ASSERT_NE(deepC, files.end());
    ASSERT_NE(deepD, files.end());
    // Either order of the two files will do, but nothing may stand between them.
    EXPECT_EQ(std::abs(std::distance(deepC, deepD)), 1);
}

TEST_F(ListFilesTest, ListAllFilesOfAMissingFolderIsEmpty) {
    EXPECT_TRUE(listAllFiles(dir.file("missing")).empty());
    // Nine names are written. The two under dot names are skipped, which leaves 7, or 6 where
    // "a.TXT" and "a.txt" are one file.
    EXPECT_EQ(listAllFiles(dir.path()).size(), kNamesIgnoreCase ? 6u : 7u);
}

TEST(CreateParentDirectories, CreatesEveryFolderAboveTheFile) {
    TempFolder home;
    const std::string game = home.becomeHome();
    createParentDirectories("res/ui\\a.png");
    EXPECT_TRUE(fs::is_directory(game + "res/ui"));
    EXPECT_FALSE(fs::exists(game + "res/ui/a.png"));

    TempFolder other;
    const std::string otherGame = other.becomeHome();
    // A file at the top has no folder of its own, so only the game folder appears, and it stays
    // empty.
    createParentDirectories("top.dll");
    EXPECT_TRUE(fs::is_directory(otherGame));
    EXPECT_TRUE(fs::is_empty(otherGame));
}

}  // namespace

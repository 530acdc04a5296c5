#include "update/accepted_releases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "manifest/list_signature.h"
#include "platform/file_system.h"
#include "platform/hex.h"
#include "platform/signature_scheme.h"
#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempFolder;

// The second number is the largest a signed 64-bit integer holds, so the round trip covers the
// upper end too.
const AcceptedReleases kBoth = {{"loginFiles.txt", 42}, {"updates.txt", 9223372036854775807}};

// `body` and the digest line that fits it.
std::string withDigest(const std::string& body) {
    return body + "sha256 " + platform::encodeHex(platform::sha256Of(body)) + "\n";
}

TEST(AcceptedReleases, ReadsWhatItWrites) {
    for (const AcceptedReleases& releases : {AcceptedReleases{}, kBoth, AcceptedReleases{{"updates.txt", 0}}}) {
        const std::string text = formatAcceptedReleases(releases);
        EXPECT_EQ(parseAcceptedReleases(text), releases) << text;
    }
    const std::string text = formatAcceptedReleases(kBoth);
    EXPECT_EQ(text.substr(0, text.rfind("sha256 ")),
              "LoginLoader accepted releases v1\nloginFiles.txt 42\nupdates.txt 9223372036854775807\n");
    EXPECT_EQ(text.size() - text.rfind("sha256 "), 7u + 64u + 1u);
}

// A file changed in any way after it was written is not taken for a state: above all a number
// that changed on its own, which could otherwise hold every release back.
TEST(AcceptedReleases, ADamagedFileIsNoState) {
    const std::string good = formatAcceptedReleases(kBoth);
    std::string raised = good;
    raised.replace(raised.find("42"), 2, "92");
    std::string flipped = good;  // a digit of the digest
    // The last character is the line end, so the last digit sits at size() - 2. Choosing between 0
    // and 1 guarantees a real change whatever it was.
    flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == '0' ? '1' : '0';
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"a number changed", raised},
        {"the digest changed", flipped},
        {"cut short", good.substr(0, good.size() - 10)},
        {"no final line end", good.substr(0, good.size() - 1)},
        {"no digest line", good.substr(0, good.rfind("sha256 "))},
        {"empty", ""},
        {"zeros", std::string(200, '\0')},
        {"a line after the digest", good + "x 1\n"},
    };
    for (const auto& [what, text] : damaged) EXPECT_FALSE(parseAcceptedReleases(text)) << what;
}

// With a fitting digest, still only what the writer writes: each list once, in order.
TEST(AcceptedReleases, OnlyTheWritersFormIsTaken) {
    const std::string header = "LoginLoader accepted releases v1\n";
    std::string many = header;
    // Names a to q, in order and with valid numbers, so that only their count can cause the
    // refusal.
    for (char c = 'a'; c < 'a' + 17; ++c) many += std::string(1, c) + " 1\n";
    // The control byte's literal is split because \x would otherwise take the d and a of "dates"
    // as further hex digits.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"out of order", header + "updates.txt 1\nloginFiles.txt 1\n"},
        {"a list twice", header + "updates.txt 1\nupdates.txt 2\n"},
        {"another version", "LoginLoader accepted releases v2\nupdates.txt 1\n"},
        {"a leading zero", header + "updates.txt 01\n"},
        {"no number", header + "updates.txt\n"},
        {"a space in a name", header + "updates .txt 1\n"},
        {"a control byte in a name", header + "up\x01" "dates.txt 1\n"},
        {"CR LF", "LoginLoader accepted releases v1\r\nupdates.txt 1\r\n"},
        {"seventeen lists", many},
    };
    for (const auto& [what, body] : refused) EXPECT_FALSE(parseAcceptedReleases(withDigest(body))) << what;
    // The counterpart: a well-formed body passes through the same helper, so the refusals above
    // are not due to an ill-fitting digest.
    EXPECT_EQ(parseAcceptedReleases(withDigest(header + "a 1\nb 2\n")), (AcceptedReleases{{"a", 1}, {"b", 2}}));
}

TEST(AcceptedReleases, KeepsItsFileInTheGameFolderAndTellsADamagedOne) {
    TempFolder home;
    const std::string game = home.becomeHome();
    fs::create_directories(game);

    AcceptedReleasesFile read = readAcceptedReleases();
    EXPECT_TRUE(read.releases.empty());
    EXPECT_FALSE(read.damaged) << "no file yet is no damage";

    ASSERT_TRUE(writeAcceptedReleases(kBoth));
    read = readAcceptedReleases();
    EXPECT_EQ(read.releases, kBoth);
    EXPECT_FALSE(read.damaged);
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(platform::toFilesystemPath(game))) {
        names.insert(item.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{"releases.dat"}) << "written aside and renamed";

    for (const std::string& text : {std::string("garbage"), std::string(5000, 'x')}) {
        home.write("data/QVTR/releases.dat", text);
        read = readAcceptedReleases();
        EXPECT_TRUE(read.releases.empty());
        EXPECT_TRUE(read.damaged);
    }
    // create_directory fails while a regular file holds the name, so the file goes first.
    fs::remove(game + "releases.dat");
    fs::create_directory(game + "releases.dat");
    read = readAcceptedReleases();
    EXPECT_TRUE(read.damaged) << "a folder in its place";
    EXPECT_FALSE(writeAcceptedReleases(kBoth));
}

// The state is kept in the game folder and in the machine's program data folder; a deleted game
// folder forgets nothing. Of the two, the higher root version counts whole (a rotation forgot a
// thief's sequences on purpose); with equal roots each number counts at its higher.
TEST(AcceptedReleases, BothCopiesCountTheHigherRootWholeElseEachNumberAtItsHigher) {
    struct Case {
        const char* what;
        std::optional<AcceptedReleases> game, machine;  // none: no such file
        AcceptedReleases kept;
        bool damaged;
        bool behind;  // one copy says less: to be written again
    };
    const AcceptedReleases thief{{"root", 1}, {"updates.txt", INT64_MAX}};
    const AcceptedReleases rotated{{"root", 2}, {"updates.txt", 3}};
    const std::vector<Case> cases = {
        {"nothing kept yet", std::nullopt, std::nullopt, AcceptedReleases{}, false, false},
        {"both the same", kBoth, kBoth, kBoth, false, false},
        {"the game folder deleted", std::nullopt, kBoth, kBoth, false, true},
        {"the machine's copy deleted", kBoth, std::nullopt, kBoth, false, true},
        {"each higher somewhere", AcceptedReleases{{"loginFiles.txt", 9}, {"updates.txt", 1}},
         AcceptedReleases{{"timestamp.txt", 4}, {"updates.txt", 7}},
         AcceptedReleases{{"loginFiles.txt", 9}, {"timestamp.txt", 4}, {"updates.txt", 7}}, false,
         true},
        {"a newer root in the game folder", rotated, thief, rotated, false, true},
        {"a newer root on the machine", thief, rotated, rotated, false, true},
    };
    for (const Case& c : cases) {
        TempFolder home;
        const std::string game = home.becomeHome();
        fs::create_directories(game);
        if (c.game) home.write("data/QVTR/releases.dat", formatAcceptedReleases(*c.game));
        if (c.machine) home.write("state/LoginLoader/releases.dat", formatAcceptedReleases(*c.machine));
        const AcceptedReleasesFile read = readKeptReleases();
        EXPECT_EQ(read.releases, c.kept) << c.what;
        EXPECT_EQ(read.damaged, c.damaged) << c.what;
        EXPECT_EQ(read.behind, c.behind) << c.what;
    }

    TempFolder home;
    const std::string game = home.becomeHome();
    fs::create_directories(game);
    ASSERT_TRUE(writeKeptReleases(kBoth));
    EXPECT_EQ(readAcceptedReleases().releases, kBoth);
    EXPECT_EQ(parseAcceptedReleases(readFile(home.file("state/LoginLoader/releases.dat"))), kBoth);
    // A damaged copy is no state, and says so; the other still counts.
    home.write("state/LoginLoader/releases.dat", "garbage");
    const AcceptedReleasesFile read = readKeptReleases();
    EXPECT_EQ(read.releases, kBoth);
    EXPECT_TRUE(read.damaged);
}

}  // namespace

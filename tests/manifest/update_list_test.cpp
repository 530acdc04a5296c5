/*
 * Checks the list of update addresses: which strings count as a URL, how text is split into a
 * list, and how the list is read from and written to updates.dat in the game folder. Reading
 * replaces what the list held before.
 */
#include "manifest/update_list.h"

#include <gtest/gtest.h>

#include "tests/fixtures/temp_folder.h"

namespace {

using testing_support::TempFolder;

TEST(UrlTest, SchemeFollowedByColon) {
    for (const char* url : {"http://h/pc-update", "HTTPS://h", "ftp://h/x", "file:///c/x", "http:"}) {
        EXPECT_TRUE(isUrl(url)) << url;
    }
    // A drive letter is not taken for a scheme, nor is a longer word that begins with a known one.
    for (const char* other : {"", "abc", "host.example/pc-update", "/usr/share", "c:\\games",
                              "://x", "gopherx://h", " http://h", "#http://h"}) {
        EXPECT_FALSE(isUrl(other)) << other;
    }
}

TEST(ParseUpdateList, TakesUrlLinesInOrderAndUnchanged) {
    UpdateList list{"stale"};
    // CR and LF both end a line; a trailing space and a repeated address are kept.
    parseUpdateList(list, "http://a/x\r\nhttp://b/y \r\n\r\nabc\nhttp://a/x\nhttp://c/z\r");
    EXPECT_EQ(list, (UpdateList{"http://a/x", "http://b/y ", "http://a/x", "http://c/z"}));
}

TEST(ParseUpdateList, ATooLongLineEndsTheReading) {
    UpdateList list;
    // The prefix has 9 characters, so this line has exactly the permitted length, and one more b
    // exceeds it.
    const std::string longest = "http://h/" + std::string(kMaxUpdateListLine - 9, 'a');
    parseUpdateList(list, "http://a\n" + longest + "\r\n" + longest + "b\nhttp://late\n");
    EXPECT_EQ(list, (UpdateList{"http://a", longest}));
}

TEST(ReadUpdateList, ReadsTheGameFoldersCopyOrNothing) {
    TempFolder home;
    const std::string game = home.becomeHome();
    UpdateList list{"stale"};
    readUpdateList(list);
    EXPECT_TRUE(list.empty());

    home.write("data/QVTR/updates.dat", "http://one/pc-update\r\nhttp://two/pc-update\r\n");
    readUpdateList(list);
    EXPECT_EQ(list, (UpdateList{"http://one/pc-update", "http://two/pc-update"}));
}

TEST(FallbackUpdateList, IsTheSecondaryBaseWithCrLfAndReadsBack) {
    TempFolder home;
    const std::string game = home.becomeHome();
    EXPECT_FALSE(writeFallbackUpdateList("http://second/pc-update"));  // no game folder yet
    // Creates the folder and old entries that the write must replace.
    home.write("data/QVTR/updates.dat", "http://old/one\nhttp://old/two\n");
    ASSERT_TRUE(writeFallbackUpdateList("http://second/pc-update"));
    EXPECT_EQ(testing_support::readFile(game + "updates.dat"),
              "http://second/pc-update\r\n");
    UpdateList list;
    readUpdateList(list);
    EXPECT_EQ(list, UpdateList{"http://second/pc-update"});
}

}  // namespace

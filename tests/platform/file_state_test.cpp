// What the file system says of a file (identity, size, times), the room on a disk, and a new
// version put in place in one step: the same answers on every platform.
#include "platform/file_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(platform::toFilesystemPath(folder))) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(RegularFileState, NamesTheFileItsSizeAndItsTimes) {
    TempFolder temp;
    const std::string path = temp.write("a.dat", "abcdef");
    const auto state = platform::regularFileState(path);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->size, 6);
    EXPECT_NE(state->index, 0u);
    EXPECT_LT(state->modified.nanoseconds, 1'000'000'000u);
    EXPECT_LT(state->changed.nanoseconds, 1'000'000'000u);
    // The stamp is the file system's present time (well after 2020).
    EXPECT_GT(state->modified.seconds, 1'577'836'800);
    EXPECT_EQ(platform::fileModificationTime(path), state->modified.seconds);

    // The same through an open stream, and a file put in its place is another file.
    const platform::FilePtr file = platform::openFile(path, "rb");
    ASSERT_TRUE(file);
    EXPECT_EQ(platform::regularFileState(file.get()), state);
    const std::string other = temp.write("b.dat", "abcdef");
    const auto otherState = platform::regularFileState(other);
    ASSERT_TRUE(otherState);
    EXPECT_NE(otherState->index, state->index);
    EXPECT_EQ(otherState->volume, state->volume);

    EXPECT_FALSE(platform::regularFileState(temp.path())) << "a folder";
    EXPECT_FALSE(platform::regularFileState(temp.file("missing")));
    EXPECT_FALSE(platform::regularFileState(std::string()));
    EXPECT_FALSE(platform::regularFileState(static_cast<std::FILE*>(nullptr)));
}

TEST(PendingFile, PutsTheWholeNewVersionInPlaceOrNothing) {
    TempFolder temp;
    const std::string target = temp.write("record", "old");
    {
        platform::PendingFile pending(target);
        ASSERT_TRUE(pending.isOpen());
        ASSERT_TRUE(pending.created());
        EXPECT_TRUE(pending.write("new "));
        EXPECT_TRUE(pending.write("version"));
        EXPECT_EQ(testing_support::readFile(target), "old") << "nothing shows before the commit";
        EXPECT_EQ(namesIn(temp.path()).size(), 2u) << "the new version is written beside the target";
        EXPECT_TRUE(pending.commit());
        EXPECT_FALSE(pending.commit()) << "once";
    }
    EXPECT_EQ(testing_support::readFile(target), "new version");
    EXPECT_EQ(namesIn(temp.path()), std::set<std::string>{"record"});
    const auto state = platform::regularFileState(target);
    ASSERT_TRUE(state);
    const auto attributes = platform::fileAttributes(target);
    ASSERT_TRUE(attributes);
    EXPECT_FALSE(attributes->readOnly);

    // Given up: the target stays as it was and nothing is left beside it.
    {
        platform::PendingFile pending(target);
        ASSERT_TRUE(pending.isOpen());
        EXPECT_TRUE(pending.write("abandoned"));
    }
    EXPECT_EQ(testing_support::readFile(target), "new version");
    EXPECT_EQ(namesIn(temp.path()), std::set<std::string>{"record"});

    // A hidden target's new version, and what a killed writer of it left, keep its one dot.
    temp.write(".hidden.a1B2c3", "left by a killed writer");
    temp.write("..hidden.a1B2c3", "someone else's");
    {
        platform::PendingFile pending(temp.file(".hidden"));
        ASSERT_TRUE(pending.isOpen());
        EXPECT_TRUE(pending.write("hidden"));
        EXPECT_TRUE(pending.commit());
    }
    EXPECT_EQ(namesIn(temp.path()), (std::set<std::string>{"record", ".hidden", "..hidden.a1B2c3"}));
    EXPECT_EQ(testing_support::readFile(temp.file(".hidden")), "hidden");

    // A folder that does not exist takes no new version.
    platform::PendingFile nowhere(temp.file("missing/record"));
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_FALSE(nowhere.write("x"));
    EXPECT_FALSE(nowhere.commit());
}

TEST(DiskSpaceQuery, TheRoomWhereAFileOrFolderLies) {
    TempFolder temp;
    const std::string file = temp.write("a.dat", "a");
    for (const std::string& path : {temp.path(), file}) {
        const auto space = platform::diskSpace(path);
        ASSERT_TRUE(space) << path;
        EXPECT_GT(space->available, 0u) << path;
        EXPECT_GE(space->blockSize, 1u) << path;
        EXPECT_EQ(space->blockSize & (space->blockSize - 1), 0u) << "a power of two: " << space->blockSize;
    }
    EXPECT_FALSE(platform::diskSpace(temp.file("missing")));
    EXPECT_FALSE(platform::diskSpace(""));

    EXPECT_TRUE(platform::isDiskFullError(ENOSPC));
    for (const int other : {0, EACCES, ENOENT, EIO, EINTR}) EXPECT_FALSE(platform::isDiskFullError(other)) << other;
}

}  // namespace

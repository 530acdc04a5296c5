#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(OpenFile, OpensRegularFilesInEveryModeAndRefusesAPipeAtOnce) {
    TempFolder temp;
    const std::string path = temp.file("data.bin");
    {
        platform::FilePtr file = platform::openFile(path, "wb");
        ASSERT_TRUE(file);
        ASSERT_EQ(std::fputs("abc", file.get()), 1);
    }
    {
        platform::FilePtr file = platform::openFile(path, "ab");
        ASSERT_TRUE(file);
        ASSERT_EQ(std::fputs("de", file.get()), 1);
    }
    EXPECT_EQ(testing_support::readFile(path), "abcde");
    {
        platform::FilePtr file = platform::openFile(path, "rb");
        ASSERT_TRUE(file);
        char text[8] = {};
        EXPECT_EQ(std::fread(text, 1, sizeof text, file.get()), 5u);
        EXPECT_EQ(::fcntl(fileno(file.get()), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "a started program inherits no handle";
    }
    EXPECT_FALSE(platform::openFile(path, "wbx")) << "x never opens an existing name";
    EXPECT_FALSE(platform::openFile(temp.file("missing"), "rb"));
    EXPECT_FALSE(platform::openFile(temp.path(), "rb")) << "a folder";

    // A pipe under a game file's name must not hold the caller until a peer comes: the peer
    // below comes only after two seconds, to end the wait of an open that blocks.
    const std::string pipe = temp.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const char* mode : {"rb", "wb", "ab", "r+b"}) {
        std::thread peer([&] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(platform::openFile(pipe, mode)) << mode;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << mode;
        peer.join();
    }
}

TEST(WriteFileAtomically, ReplacesInOneStepWithTheAskedAccess) {
    TempFolder temp;
    const std::string path = temp.file("Brivane.desktop");
    ASSERT_TRUE(platform::writeFileAtomically(path, "first", platform::FileAccess::Executable));
    EXPECT_EQ(testing_support::readFile(path), "first");
    EXPECT_EQ(modeOf(path), 0755u);

    ASSERT_TRUE(platform::writeFileAtomically(path, "second", platform::FileAccess::OwnerOnly));
    EXPECT_EQ(testing_support::readFile(path), "second");
    EXPECT_EQ(modeOf(path), 0600u);

    EXPECT_FALSE(platform::writeFileAtomically(path, "third", platform::FileAccess::Normal, false));
    EXPECT_EQ(testing_support::readFile(path), "second");
    ASSERT_TRUE(platform::writeFileAtomically(temp.file("new"), "", platform::FileAccess::Normal, false));
    EXPECT_EQ(modeOf(temp.file("new")), 0644u);

    EXPECT_FALSE(platform::writeFileAtomically(temp.file("no/such/folder/x"), "x",
                                               platform::FileAccess::Normal));
    // Nothing is left beside the targets: only the two files written.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp.path())) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST(WriteFileAtomically, RemovesWhatAKilledWriteLeftAndNothingElse) {
    TempFolder temp;
    const std::string path = temp.file("Brivane.desktop");
    // What a writer killed before its rename leaves: the hidden file it was writing.
    const std::vector<std::string> stale = {".Brivane.desktop.a1B2c3", ".Brivane.desktop.ZZZZZZ"};
    const std::vector<std::string> others = {"Brivane.desktop.a1B2c3", ".Brivane.desktop.a1B2c", ".Brivane.desktop.a1B2c34",
                                             ".Brivane.desktop.a1-2c3", ".Other.desktop.a1B2c3", "notes.txt"};
    for (const std::string& name : stale) temp.write(name, "[Desktop Entry]\n");
    for (const std::string& name : others) temp.write(name, "kept");

    ASSERT_TRUE(platform::writeFileAtomically(path, "launcher", platform::FileAccess::Executable));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path())) names.insert(entry.path().filename().string());
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert("Brivane.desktop");
    EXPECT_EQ(names, expected);
}

}  // namespace

TEST(MarkExecutable, AddsExecuteWhereReadIsAndRefusesWhatIsNoFile) {
    TempFolder temp;
    for (const auto& [before, after] : {std::pair<unsigned, unsigned>{0640, 0750}, {0600, 0700}, {0644, 0755}, {0700, 0700}}) {
        const std::string file = temp.write("program", "#!/bin/sh\n");
        ASSERT_EQ(::chmod(file.c_str(), before), 0);
        EXPECT_TRUE(platform::markExecutable(file));
        EXPECT_EQ(modeOf(file), after) << std::oct << before;
    }
    EXPECT_FALSE(platform::markExecutable(temp.path()));
    EXPECT_FALSE(platform::markExecutable(temp.file("missing")));
}

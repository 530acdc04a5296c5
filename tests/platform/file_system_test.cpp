#include "platform/file_system.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/fixtures/immutable_file.h"
#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

#if !defined(_WIN32)
// Keeps the permission bits and drops the file type. A failed stat gives 0, which matches none of
// the modes expected here.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

// Waits up to twenty seconds for a file that another program writes in one step.
std::string awaitFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reading as soon as the name exists is right only because the writer puts the file there in
    // one step; otherwise a half-written file could be read.
    while (!fs::exists(platform::toFilesystemPath(path))) {
        if (std::chrono::steady_clock::now() > deadline) return "<missing>";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing_support::readFile(path);
}

TEST(OpenFile, OpensRegularFilesInEveryModeAndRefusesAPipeAtOnce) {
    TempFolder temp;
    const std::string path = temp.file("data.bin");
    {
        platform::FilePtr file = platform::openFile(path, "wb");
        ASSERT_TRUE(file);
        ASSERT_GE(std::fputs("abc", file.get()), 0);
    }
    {
        // The block above has ended, so the first handle is closed and "abc" is on file before
        // "de" is appended.
        platform::FilePtr file = platform::openFile(path, "ab");
        ASSERT_TRUE(file);
        ASSERT_GE(std::fputs("de", file.get()), 0);
    }
    EXPECT_EQ(testing_support::readFile(path), "abcde");
    {
        platform::FilePtr file = platform::openFile(path, "rb");
        ASSERT_TRUE(file);
        char text[8] = {};
        // The buffer holds 8 bytes and the file 5, so a count of 5 shows that the read reached the
        // end.
        EXPECT_EQ(std::fread(text, 1, sizeof text, file.get()), 5u);
#if !defined(_WIN32)
        EXPECT_EQ(::fcntl(fileno(file.get()), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "a started program inherits no handle";
#endif
    }
    EXPECT_FALSE(platform::openFile(path, "wbx")) << "x never opens an existing name";
    EXPECT_FALSE(platform::openFile(temp.file("missing"), "rb"));
    EXPECT_FALSE(platform::openFile(temp.path(), "rb")) << "a folder";

#if defined(_WIN32)
    // Devices under a game file's name are not files: refused, whatever the folder.
    for (const char* device : {"NUL", "CON", "COM1.txt"}) {
        for (const char* mode : {"rb", "wb", "r+b"}) {
            EXPECT_FALSE(platform::openFile(temp.file(device), mode)) << device << " " << mode;
        }
    }
#else
    // A pipe under a game file's name must not hold the caller until a peer comes: the peer
    // below comes only after two seconds, to end the wait of an open that blocks.
    const std::string pipe = temp.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const char* mode : {"rb", "wb", "ab", "r+b"}) {
        std::thread peer([&] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            // Opened for both reading and writing, the pipe gains a reader and a writer at once,
            // which frees a blocked open in any of the four modes. O_NONBLOCK keeps the peer
            // itself from waiting.
            const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(platform::openFile(pipe, mode)) << mode;
        // One second lies between an immediate refusal and the peer's arrival after two, so an
        // open that blocks fails here instead of hanging the test.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << mode;
        // A std::thread destroyed before it is joined ends the program. The checks above are
        // EXPECT, which do not return on failure, so the join is reached.
        peer.join();
    }
#endif
}

TEST(WriteFileAtomically, ReplacesInOneStepWithTheAskedAccess) {
    TempFolder temp;
    const std::string path = temp.file("Brivane.desktop");
    ASSERT_TRUE(platform::writeFileAtomically(path, "first", platform::FileAccess::Executable));
    EXPECT_EQ(testing_support::readFile(path), "first");
#if !defined(_WIN32)
    EXPECT_EQ(modeOf(path), 0755u);
#endif

    // The file now has mode 0755; the new one must take its access from the argument and not from
    // the file it replaces.
    ASSERT_TRUE(platform::writeFileAtomically(path, "second", platform::FileAccess::OwnerOnly));
    EXPECT_EQ(testing_support::readFile(path), "second");
#if !defined(_WIN32)
    EXPECT_EQ(modeOf(path), 0600u);
#endif

    // With false as the last argument an existing file is refused and keeps its content, while the
    // new name below is accepted, even with empty content.
    EXPECT_FALSE(platform::writeFileAtomically(path, "third", platform::FileAccess::Normal, false));
    EXPECT_EQ(testing_support::readFile(path), "second");
    ASSERT_TRUE(platform::writeFileAtomically(temp.file("new"), "", platform::FileAccess::Normal, false));
#if !defined(_WIN32)
    EXPECT_EQ(modeOf(temp.file("new")), 0644u);
#endif

    EXPECT_FALSE(platform::writeFileAtomically(temp.file("no/such/folder/x"), "x",
                                               platform::FileAccess::Normal));
    // Nothing is left beside the targets: only the two files written.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(platform::toFilesystemPath(temp.path()))) ++entries;
    EXPECT_EQ(entries, 2u);
}

// An update that lists the program itself replaces the running program's file: Windows does not
// let a running program's file be overwritten, so it is moved aside and removed at the next start.
TEST(RenameFile, ReplacesTheRunningProgramsOwnFileAndTheNextStartRemovesTheOldOne) {
    TempFolder temp;
    const std::string helper = testing_support::readFile(LL_REPLACE_SELF);
    ASSERT_NE(helper, "<missing>");
    // The helper runs as a copy in the temporary folder, so the replacement does not touch the
    // built helper itself.
    const std::string program = temp.write("LoginLoader.exe", helper);
    // The new program: the same code with bytes after it, which loaders ignore.
    const std::string update = helper + "the new release";
    const std::string fetched = temp.write("LoginLoader.exe.part", update);
#if !defined(_WIN32)
    ASSERT_TRUE(platform::markExecutable(program));
#endif

    // The helper gets the result file, the word "replace" and the fetched file. Each path is
    // quoted so that a blank in it does not split the argument.
    ASSERT_TRUE(platform::startProcess("\"" + program + "\" \"" + temp.file("replaced") + "\" replace \"" + fetched + "\"", ""));
    // The helper runs as a separate process, so the folder is examined only after its result file
    // has appeared.
    EXPECT_EQ(awaitFile(temp.file("replaced")), "1\n");
    EXPECT_EQ(testing_support::readFile(program), update);
    EXPECT_FALSE(fs::exists(platform::toFilesystemPath(fetched)));
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(platform::toFilesystemPath(temp.path()))) {
        const std::u8string name = entry.path().filename().u8string();
        if (name.ends_with(u8".old")) aside.emplace_back(name.begin(), name.end());
    }
#if defined(_WIN32)
    ASSERT_EQ(aside.size(), 1u) << "the running program was moved aside";
    // The file set aside must hold the old program's bytes, which shows that it was moved and not
    // overwritten.
    EXPECT_EQ(testing_support::readFile(temp.file(aside[0])), helper);
#else
    EXPECT_TRUE(aside.empty()) << "a running program's file is replaced like any other";
#endif

    // The next start, the new program, removes the old one.
    ASSERT_TRUE(platform::markExecutable(program));
    ASSERT_TRUE(platform::startProcess("\"" + program + "\" \"" + temp.file("cleaned") + "\" cleanup", ""));
    // The helper reports how many old files it removed: 1 on Windows, 0 elsewhere, the same number
    // as was found above.
    EXPECT_EQ(awaitFile(temp.file("cleaned")), std::to_string(aside.size()) + "\n");
    for (const std::string& name : aside) EXPECT_FALSE(fs::exists(platform::toFilesystemPath(temp.file(name))));
    EXPECT_EQ(testing_support::readFile(program), update);
}

TEST(WriteFileAtomically, RemovesWhatAKilledWriteLeftAndNothingElse) {
    TempFolder temp;
    const std::string path = temp.file("Brivane.desktop");
    // What a writer killed before its rename leaves: the hidden file it was writing.
    const std::vector<std::string> stale = {".Brivane.desktop.a1B2c3", ".Brivane.desktop.ZZZZZZ"};
    // Near misses of the pattern: a dot, the target's name, a dot and six letters or digits. In
    // turn they lack the first dot, have five characters, have seven, contain a "-", belong to
    // another target, or are unrelated.
    const std::vector<std::string> others = {"Brivane.desktop.a1B2c3", ".Brivane.desktop.a1B2c", ".Brivane.desktop.a1B2c34",
                                             ".Brivane.desktop.a1-2c3", ".Other.desktop.a1B2c3", "notes.txt"};
    for (const std::string& name : stale) temp.write(name, "[Desktop Entry]\n");
    for (const std::string& name : others) temp.write(name, "kept");

    ASSERT_TRUE(platform::writeFileAtomically(path, "launcher", platform::FileAccess::Executable));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(platform::toFilesystemPath(temp.path()))) {
        names.insert(entry.path().filename().string());
    }
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert("Brivane.desktop");
    // Comparing the whole set catches both a stale file that stayed and another file that was
    // wrongly removed.
    EXPECT_EQ(names, expected);
}

// A failed file call leaves errno saying why, on both platforms, and only a want of permission
// counts as a file that may not be written: a missing folder, a full disk or a file another
// program holds do not.
TEST(FileErrors, AFailedCallSaysWhyAndOnlyARefusalIsNotWritable) {
    for (const int refused : {EACCES, EPERM, EROFS}) EXPECT_TRUE(platform::isNotWritableError(refused)) << refused;
    for (const int other : {0, ENOENT, ENOSPC, EBUSY, EIO, EEXIST, EINTR}) {
        EXPECT_FALSE(platform::isNotWritableError(other)) << other;
    }

    TempFolder temp;
    const std::string file = temp.write("a.dat", "a");
    const std::string missing = temp.file("missing/b.dat");
    struct Case {
        const char* what;
        bool failed;
        int error;
    };
    // A braced list is evaluated in order: each errno is read right after its call.
    const std::vector<std::pair<Case, int>> cases = {
        {{"open in a missing folder", !platform::openFile(missing, "wb"), errno}, ENOENT},
        {{"create an existing folder", !platform::createFolder(temp.path()), errno}, EEXIST},
        {{"delete a missing file", !platform::deleteFile(missing), errno}, ENOENT},
        {{"rename a missing file", !platform::renameFile(missing, file), errno}, ENOENT},
    };
    for (const auto& [result, expected] : cases) {
        EXPECT_TRUE(result.failed) << result.what;
        EXPECT_EQ(result.error, expected) << result.what;
    }

    // A file that may not be changed refuses to be opened for writing or replaced, as a refusal.
    const std::string source = temp.write("new.dat", "new");
    if (!testing_support::setImmutable(file, true)) GTEST_SKIP() << "no file can be made immutable here";
    errno = 0;
    const bool opened = static_cast<bool>(platform::openFile(file, "wb"));
    const int openError = errno;
    const bool renamed = platform::renameFile(source, file);
    const int renameError = errno;
    ASSERT_TRUE(testing_support::setImmutable(file, false));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(platform::isNotWritableError(openError)) << openError;
    EXPECT_FALSE(renamed);
    EXPECT_TRUE(platform::isNotWritableError(renameError)) << renameError;
    EXPECT_EQ(testing_support::readFile(file), "a");
    EXPECT_EQ(testing_support::readFile(source), "new");
}

TEST(NativePath, TurnsEitherSeparatorIntoTheNativeOne) {
    const std::string s(1, platform::nativeSeparator);
    EXPECT_EQ(platform::toNativePath("a/b\\c//d"), "a" + s + "b" + s + "c" + s + s + "d");
}

TEST(FolderSearch, AMovedSearchGoesOnWhereItWas) {
    TempFolder temp;
    temp.write("first/one", "1");
    temp.write("second/two", "2");
    platform::FolderSearch search(temp.file("first"));
    platform::FolderSearch other(temp.file("second"));
    ASSERT_TRUE(search.isOpen() && other.isOpen());
    ASSERT_TRUE(search.next().has_value());
    other = std::move(search);  // the search of "second" ends here
    EXPECT_FALSE(search.isOpen());
    platform::FolderSearch moved(std::move(other));
    EXPECT_FALSE(other.isOpen());
    // "first" holds ".", ".." and "one"; one of them was read before the moves.
    std::set<std::string> names;
    while (const auto entry = moved.next()) names.insert(entry->name);
    EXPECT_EQ(moved.error(), 0);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.count("two"), 0u);
}

}  // namespace

#if defined(_WIN32)
TEST(MarkExecutable, TakesAnyFileAndRefusesWhatIsNoFile) {
    TempFolder temp;
    EXPECT_TRUE(platform::markExecutable(temp.write("program.exe", "MZ")));
    EXPECT_FALSE(platform::markExecutable(temp.path()));
    EXPECT_FALSE(platform::markExecutable(temp.file("missing")));
}
#else
// Execute is added only for those who may read: 0640 has read for owner and group, so both gain
// execute and the result is 0750, with nothing for others. A mode that already has it, such as
// 0700, stays as it is.
TEST(MarkExecutable, AddsExecuteWhereReadIsAndRefusesWhatIsNoFile) {
    TempFolder temp;
    for (const auto& [before, after] : {std::pair<unsigned, unsigned>{0640, 0750}, {0600, 0700}, {0644, 0755}, {0700, 0700}}) {
        const std::string file = temp.write("program", "#!/bin/sh\n");
        // The same file name is used in each round, so chmod sets the exact starting mode,
        // whatever the last round or the umask left.
        ASSERT_EQ(::chmod(file.c_str(), before), 0);
        EXPECT_TRUE(platform::markExecutable(file));
        EXPECT_EQ(modeOf(file), after) << std::oct << before;
    }
    EXPECT_FALSE(platform::markExecutable(temp.path()));
    EXPECT_FALSE(platform::markExecutable(temp.file("missing")));
}
#endif

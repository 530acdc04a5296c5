#include "platform/process.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/signature_scheme.h"
#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

struct Record {
    int pid = 0;
    std::string folder;
    std::vector<std::string> arguments;
    std::vector<int> descriptors;
};

// Waits for the recorder's file; none after ten seconds.
std::optional<Record> awaitRecord(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(platform::toFilesystemPath(path))) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Record record;
    std::istringstream lines(testing_support::readFile(path));
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "pid") record.pid = std::stoi(value);
        if (key == "cwd") record.folder = value;
        if (key == "arg") record.arguments.push_back(value);
        if (key == "fd") record.descriptors.push_back(std::stoi(value));
    }
    std::sort(record.descriptors.begin(), record.descriptors.end());
    return record;
}

#if !defined(_WIN32)
// True once the process is gone entirely: ended and reaped (a zombie still has its entry).
bool vanishes(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string entry = "/proc/" + std::to_string(pid);
    while (fs::exists(entry)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
#endif

class StartProcess : public ::testing::Test {
protected:
    void SetUp() override {
        recordFile_ = temp_.file("record.txt");
        testing_support::setEnvironment("LL_RECORD_FILE", recordFile_);
    }
    void TearDown() override {
        testing_support::unsetEnvironment("LL_RECORD_FILE");
        testing_support::unsetEnvironment("LL_RECORD_LINGER_MS");
    }

    TempFolder temp_;
    std::string recordFile_;
    const std::string recorder_ = LL_RECORD_PROCESS;
};

TEST_F(StartProcess, PassesArgumentsFolderAndEnvironmentButNoDescriptors) {
    const std::string work = temp_.file("work folder");
    fs::create_directory(platform::toFilesystemPath(work));
#if defined(_WIN32)
    // An inheritable handle, as the C library's _open makes them, on a file that cannot be
    // deleted while any handle to it is open. The child lingers with whatever it inherited.
    const std::string held = temp_.write("held.bin", "x");
    const int leaked = ::_open(held.c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(leaked, 0);
    testing_support::setEnvironment("LL_RECORD_LINGER_MS", "3000");
#else
    // A descriptor without close-on-exec, as a careless library might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
#endif

    const std::string line =
        "\"" + recorder_ + "\" 4120-77 \"two words\" \"say \\\"hi\\\"\" back\\slash \"\"";
    const bool started = platform::startProcess(line, work);
#if defined(_WIN32)
    ::_close(leaked);
#else
    ::close(leaked);
#endif
    ASSERT_TRUE(started);

    const auto record = awaitRecord(recordFile_);  // found through the inherited environment
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, (std::vector<std::string>{recorder_, "4120-77", "two words",
                                                           "say \"hi\"", "back\\slash", ""}));
    EXPECT_EQ(fs::path(record->folder), fs::canonical(platform::toFilesystemPath(work)));
#if defined(_WIN32)
    // The child still runs: had it inherited the handle, the file could not be deleted now.
    EXPECT_TRUE(platform::deleteFile(held)) << "a started program inherited a handle";
#else
    EXPECT_EQ(record->descriptors, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(vanishes(record->pid)) << "the ended child was never reaped";
#endif
}

TEST_F(StartProcess, KeepsTheCallersFolderAndTakesBackslashesAndRelativePaths) {
    // Backslash separators, no current folder given.
    std::string windowsStyle = recorder_;
    std::replace(windowsStyle.begin(), windowsStyle.end(), '/', '\\');
    ASSERT_TRUE(platform::startProcess("\"" + windowsStyle + "\" x", ""));
    auto record = awaitRecord(recordFile_);
    ASSERT_TRUE(record);
    EXPECT_EQ(fs::path(record->folder), fs::current_path());
    EXPECT_EQ(record->arguments, (std::vector<std::string>{windowsStyle, "x"}));
    fs::remove(recordFile_);

    // A relative program path counts from the caller's folder, not from the child's.
    const fs::path here = fs::current_path();
    fs::current_path(fs::path(recorder_).parent_path());
    const std::string relative = fs::path(recorder_).filename().string();
    const bool started = platform::startProcess(relative, temp_.path());
    fs::current_path(here);
    ASSERT_TRUE(started);
    record = awaitRecord(recordFile_);
    ASSERT_TRUE(record);
    EXPECT_EQ(fs::path(record->folder), fs::canonical(platform::toFilesystemPath(temp_.path())));
}

TEST_F(StartProcess, RefusesWhatCannotRun) {
    const std::string plain = temp_.write("plain.exe", "not a program\n");
    const std::string noFormat = temp_.write("noformat.exe", "neither ELF nor #! script\n");
#if !defined(_WIN32)
    ::chmod(noFormat.c_str(), 0755);
#endif
    const struct {
        std::string line;
        std::string folder;
    } cases[] = {
        {"", ""},
        {"\"\" arg", ""},
        {"\"" + temp_.file("missing.exe") + "\"", ""},
        {"\"" + plain + "\"", ""},        // not executable
        {"\"" + noFormat + "\"", ""},     // executable but nothing the system can load
        {"\"" + temp_.path() + "\"", ""}, // a folder
        {"\"" + recorder_ + "\"", temp_.file("no such folder")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(platform::startProcess(c.line, c.folder)) << c.line << " in " << c.folder;
    }
    EXPECT_FALSE(fs::exists(platform::toFilesystemPath(recordFile_)));
}

}  // namespace

#if !defined(_WIN32)
// Ids are kept per thread; a thread that asks again, another thread and a child of fork (whose
// only thread is new) must each get their own.
TEST(CurrentThreadId, IsTheCallingThreadsOwnAlsoAfterFork) {
    const std::uint32_t mine = platform::currentThreadId();
    EXPECT_EQ(mine, static_cast<std::uint32_t>(::gettid()));
    EXPECT_EQ(platform::currentThreadId(), mine);
    std::uint32_t other = 0;
    std::thread([&] { other = platform::currentThreadId(); }).join();
    EXPECT_NE(other, mine);

    const pid_t child = ::fork();
    if (child == 0) {
        const bool own = platform::currentThreadId() == static_cast<std::uint32_t>(::getpid());
        ::_exit(own ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A program may end from whichever thread runs into a lasting failure (a download worker does),
// while other threads still digest: what they use must not be torn down under them on the way out.
TEST(ExitProcessDeathTest, EndsCleanlyWhileOtherThreadsStillDigest) {
    EXPECT_EXIT(
        {
            std::atomic<int> digests{0};
            for (int i = 0; i < 3; ++i) {
                std::thread([&digests] {
                    const std::string block(4096, 'x');
                    for (;;) {
                        (void)platform::sha256Of(block);
                        ++digests;
                    }
                }).detach();
            }
            while (digests < 100) std::this_thread::yield();
            platform::exitProcess(0);
        },
        testing::ExitedWithCode(0), "");
}
#endif

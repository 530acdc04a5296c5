/*
 * Runs a crashing program as a child process in an empty folder, then judges it by its exit
 * status, its standard error, the files it left and the bytes of its dump. The parent fixes the
 * child's local time and knows its process id, so the name of the dump can be predicted in full.
 * The dump is decoded by plain offsets and, where lldb is configured, also loaded into that
 * debugger. The last test needs no child and formats file names directly.
 */
#include "shell/crash_dump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// Must agree with the digits written out in expectedName().
constexpr const char* kFixedTime = "2016-06-02 13:05:09";

struct ChildResult {
    pid_t pid = -1;
    // As waitpid() fills it in: read it with WIFEXITED, WTERMSIG and the like, not as an exit
    // code.
    int status = 0;
    std::string errors;  // standard error
};

// Runs the crashing program in `folder` with the local time fixed; no core file is left.
ChildResult runCrashChild(const std::string& folder, const std::string& mode,
                          bool asNobody = false) {
    ChildResult result;
    // Outside `folder`, whose entries the tests count.
    TempFolder errorsFolder;
    const std::string errorsFile = errorsFolder.file("stderr");
    result.pid = ::fork();
    // Only the child runs this block, and it leaves by exec or _exit, so it can never return into
    // the test runner and run the remaining tests a second time. The codes 120 to 122 tell a
    // failed preparation from the crashing program's own exit codes.
    if (result.pid == 0) {
        const int errors = ::open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errors < 0 || ::dup2(errors, STDERR_FILENO) < 0) ::_exit(122);
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (::chdir(folder.c_str()) != 0) ::_exit(120);
        ::setenv("LL_FIXED_LOCAL_TIME", kFixedTime, 1);
        const char* program = LL_CRASH_CHILD;
        if (asNobody) {
            ::execl(program, program, mode.c_str(), "--as-nobody", static_cast<char*>(nullptr));
        } else {
            ::execl(program, program, mode.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(121);
    }
    ::waitpid(result.pid, &result.status, 0);
    // Read after the wait, when the child can write no more, and before errorsFolder goes out of
    // scope.
    result.errors = testing_support::readFile(errorsFile);
    return result;
}

// The order of a directory_iterator is unspecified, so the result can be compared as it is only
// with lists of at most one name.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// The exit status is dropped, so a caller judges by the text alone; a command whose errors matter
// must redirect them with 2>&1. If the pipe cannot be opened, the text is empty.
std::string runCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

// Just enough of the minidump format to check what a reader relies on, read independently of the
// writer: every field by its offset in the file.
class Dump {
  public:
    explicit Dump(std::string bytes) : bytes_(std::move(bytes)) {}

    std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(read(at, 4)); }
    std::uint64_t u64(std::uint64_t at) const { return read(at, 8); }

    // (size, offset) of the stream of that type; (0, 0) when absent.
    std::pair<std::uint32_t, std::uint32_t> stream(std::uint32_t type) const {
        // The header holds the number of streams at 8 and the offset of their directory at 12. A
        // directory entry takes 12 bytes, namely type, size and offset, so the third one starts at
        // directory + 24.
        const std::uint32_t count = u32(8), directory = u32(12);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t entry = directory + i * 12ull;
            if (u32(entry) == type) return {u32(entry + 4), u32(entry + 8)};
        }
        return {0, 0};
    }

    // A length-prefixed UTF-16 string, narrowed (the test's paths are ASCII).
    std::string string(std::uint32_t at) const {
        std::string text;
        // The length counts bytes and leaves out its own four: "ab" has length 4, with its
        // characters at at + 4 and at + 6.
        const std::uint32_t length = u32(at);
        for (std::uint32_t i = 0; i < length; i += 2)
            text += static_cast<char>(read(at + 4 + i, 2));
        return text;
    }

    std::size_t size() const { return bytes_.size(); }

  private:
    // Puts the bytes together from the last to the first, since the file is little-endian: 0x34
    // 0x12 gives 0x1234. A read past the end fails the test and yields 0, so that a damaged dump
    // shows up as a test failure.
    std::uint64_t read(std::uint64_t at, int width) const {
        if (at + width > bytes_.size()) {
            ADD_FAILURE() << "read beyond the dump at " << at;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes_[at + i]);
        return value;
    }

    std::string bytes_;
};

// The process id is the one fork() returned; exec keeps it, so it is also the one the crashing
// program sees.
std::string expectedName(pid_t pid) {
    return "Dump-2016-06-02-13-05-09-" + std::to_string(pid) + ".dmp";
}

struct CrashCase {
    const char* mode;
    int signal;
    const char* function;  // must appear in the debugger's backtrace
    bool nullAddress;      // the fault address is 0
};

// GoogleTest finds this overload by the argument's type and prints the mode in its messages
// instead of the raw bytes of the struct.
void PrintTo(const CrashCase& c, std::ostream* out) {
    *out << c.mode;
}

class CrashDumpTest : public testing::TestWithParam<CrashCase> {};

// Checks the outcome of the process first, then the dump stream by stream, and the debugger last.
// The size of a stream is asserted before its fields are read, because the fixed offsets hold only
// for that layout.
TEST_P(CrashDumpTest, WritesOneReadableDumpAndExitsWithZero) {
    const CrashCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
    if (std::string(c.mode) == "stack-overflow") {
        GTEST_SKIP() << "under ThreadSanitizer a stack overflow ends the program by SIGSEGV before "
                        "the filter runs";
    }
#endif
    TempFolder folder;
    const ChildResult child = runCrashChild(folder.path(), c.mode);
    ASSERT_TRUE(WIFEXITED(child.status)) << "status " << child.status;
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    // The folder was empty before, so this also rules out a core file or a temporary file left
    // beside the dump.
    ASSERT_EQ(entries(folder.path()), std::vector<std::string>{expectedName(child.pid)});
    EXPECT_NE(child.errors.find("LoginLoader ended by a fatal fault; crash dump: " + expectedName(child.pid) + "\n"),
              std::string::npos)
        << child.errors;

    const std::string path = folder.file(expectedName(child.pid));
    const Dump dump(testing_support::readFile(path));
    ASSERT_GE(dump.size(), 32u);
    EXPECT_EQ(dump.u32(0), 0x504d444du);  // "MDMP"
    // Only the low half is the format's version; the high half is left to the writer and is not
    // compared.
    EXPECT_EQ(dump.u32(4) & 0xffff, 0xa793u);

    const auto [systemSize, system] = dump.stream(7);
    ASSERT_EQ(systemSize, 56u);
    EXPECT_EQ(dump.u32(system) & 0xffff, 9u);   // x86-64
    EXPECT_EQ(dump.u32(system + 20), 0x8201u);  // Linux

    // Stream 6 describes the fault: the thread id at 0, the signal number as exception code at 8,
    // the fault address at 24, and the size and offset of the register context at 160 and 164.
    const auto [exceptionSize, exception] = dump.stream(6);
    ASSERT_EQ(exceptionSize, 168u);
    const std::uint32_t faultingThread = dump.u32(exception);
    EXPECT_EQ(dump.u32(exception + 8), static_cast<std::uint32_t>(c.signal));
    if (c.nullAddress) {
        EXPECT_EQ(dump.u64(exception + 24), 0u);  // the null write's address
    }
    const std::uint32_t contextSize = dump.u32(exception + 160),
                        context = dump.u32(exception + 164);
    // The size of the x86-64 context record, in which the stack pointer lies at 0x98.
    ASSERT_EQ(contextSize, 1232u);
    const std::uint64_t rsp = dump.u64(context + 0x98);

    const auto [threadsSize, threads] = dump.stream(3);
    // A count of 4 bytes and one record of 48: only the faulting thread is listed.
    ASSERT_EQ(threadsSize, 4u + 48u);
    ASSERT_EQ(dump.u32(threads), 1u);
    EXPECT_EQ(dump.u32(threads + 4), faultingThread);
    // Offsets within the record come after the 4 bytes of the count: the start of the stack memory
    // at 24, its size at 32, the size and offset of the context at 40 and 44.
    const std::uint64_t stackStart = dump.u64(threads + 4 + 24);
    const std::uint32_t stackSize = dump.u32(threads + 4 + 32);
    if (std::string(c.mode) == "stack-overflow") {
        // The stack that ran out starts at the stack pointer (the push below it faulted) or
        // just above it (the pointer itself went into the guard area).
        EXPECT_GE(stackStart, rsp);
        // At most 2 MiB may lie between the pointer and the first stack byte that was saved.
        EXPECT_LT(stackStart - rsp, 2u << 20);
        EXPECT_GT(stackSize, 0u);
    } else {
        // The saved range must contain the stack pointer, otherwise a debugger could not walk the
        // frames from it.
        EXPECT_LE(stackStart, rsp);
        EXPECT_GT(stackStart + stackSize, rsp);
    }
    // Thread and exception point to one and the same context in the file, not to two copies.
    EXPECT_EQ(dump.u32(threads + 4 + 40), contextSize);
    EXPECT_EQ(dump.u32(threads + 4 + 44), context);

    const auto [modulesSize, modules] = dump.stream(4);
    ASSERT_GT(modulesSize, 4u);
    const std::uint32_t moduleCount = dump.u32(modules);
    // After the 4 bytes of the count, a module takes 108 bytes, with the offset of its name at 20.
    // Three modules would make 4 + 324 = 328 bytes.
    ASSERT_EQ(modulesSize, 4 + moduleCount * 108);
    bool programListed = false;
    for (std::uint32_t i = 0; i < moduleCount; ++i) {
        const std::uint32_t record = modules + 4 + i * 108;
        // The configured path is resolved first, so the dump has to name the program by its real
        // path, without links or dots.
        if (dump.string(dump.u32(record + 20)) == fs::canonical(LL_CRASH_CHILD).string())
            programListed = true;
    }
    EXPECT_TRUE(programListed);

    // Placed after the checks of the dump, so those run without lldb too; a failure among them
    // still fails the test in spite of the skip.
    if (std::string(LL_LLDB).empty()) GTEST_SKIP() << "lldb is not installed";
    const std::string backtrace = runCommand(std::string(LL_LLDB) + " --batch --core '" + path +
                                             "' '" + LL_CRASH_CHILD + "' -o 'bt 8' 2>&1");
    EXPECT_NE(backtrace.find("stop reason = signal"), std::string::npos) << backtrace;
    EXPECT_NE(backtrace.find(c.function), std::string::npos) << backtrace;
    if (std::string(c.mode) != "stack-overflow") {  // main lies far beyond the eight frames
        EXPECT_NE(backtrace.find("crash_child`main"), std::string::npos) << backtrace;
    }
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashDumpTest,
                         testing::Values(CrashCase{"null-write", SIGSEGV, "crashByNullWrite", true},
                                         CrashCase{"abort", SIGABRT, "crashByAbort", false},
                                         CrashCase{"stack-overflow", SIGSEGV, "recurseForever",
                                                   false}),
                         [](const auto& info) {
                             // GoogleTest accepts no hyphen in a test name, so "null-write"
                             // becomes "nullwrite".
                             std::string name;
                             for (const char* p = info.param.mode; *p != '\0'; ++p) {
                                 if (*p != '-') name += *p;
                             }
                             return name;
                         });

// Either thread may win the race to the filter. Whichever does, one file is left, and the single
// thread in its list must be the one its exception stream names.
TEST(CrashDump, TwoThreadsFaultingAtOnceLeaveOneDumpOfOneThread) {
    TempFolder folder;
    const ChildResult child = runCrashChild(folder.path(), "two-threads");
    ASSERT_TRUE(WIFEXITED(child.status)) << "status " << child.status;
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    ASSERT_EQ(entries(folder.path()), std::vector<std::string>{expectedName(child.pid)});
    const Dump dump(testing_support::readFile(folder.file(expectedName(child.pid))));
    const auto [exceptionSize, exception] = dump.stream(6);
    const auto [threadsSize, threads] = dump.stream(3);
    ASSERT_EQ(exceptionSize, 168u);
    ASSERT_EQ(threadsSize, 52u);
    EXPECT_EQ(dump.u32(threads), 1u);
    EXPECT_EQ(dump.u32(threads + 4), dump.u32(exception));
}

// Without a dump the process must not claim success: it ends by the original signal instead of
// with exit code 0, and standard error names no dump.
TEST(CrashDump, UnwritableFolderGetsNoFileAndTheProcessDiesByItsSignal) {
    for (const auto& [mode, signal] :
         {std::pair{"null-write", SIGSEGV}, std::pair{"abort", SIGABRT}}) {
        SCOPED_TRACE(mode);
        TempFolder folder;
        const std::string readOnly = folder.file("read-only");
        fs::create_directory(readOnly);
        // Takes the write permission from everyone; execute stays because the child's chdir needs
        // it.
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        const ChildResult child = runCrashChild(readOnly, mode, /*asNobody=*/true);
        // Given back before the first ASSERT, which leaves the function when it fails.
        fs::permissions(readOnly, fs::perms::owner_all);
        ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status;
        EXPECT_EQ(WTERMSIG(child.status), signal);
        EXPECT_TRUE(entries(readOnly).empty());
        EXPECT_EQ(child.errors.find("crash dump"), std::string::npos) << child.errors;
    }
}

TEST(CrashDumpFileName, FieldsArePaddedAndTheProcessIdIsNot) {
    struct Case {
        int year, month, day, hour, minute, second;
        std::uint32_t pid;
        const char* expected;
    };
    // The cases cover a year of three digits, which is padded to 0987, a leap second, and the
    // largest 32-bit process id.
    for (const Case& c :
         {Case{2016, 6, 2, 13, 5, 9, 4120, "Dump-2016-06-02-13-05-09-4120.dmp"},
          Case{987, 12, 31, 0, 0, 0, 7, "Dump-0987-12-31-00-00-00-7.dmp"},
          Case{2038, 1, 19, 23, 59, 60, 4294967295u, "Dump-2038-01-19-23-59-60-4294967295.dmp"}}) {
        std::tm tm{};
        // std::tm counts years from 1900 and months from 0, so June 2016 is stored as 116 and 5.
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        char name[128];
        formatCrashDumpFileName(tm, c.pid, name);
        EXPECT_STREQ(name, c.expected);
    }
}

}  // namespace

/*
 * Starts a separate crashing program for each crash case, lets it end, and checks what it left:
 * exit code, output, folder entries and the bytes of the dump. The fixed local time and the
 * child's process id predict the file name, and the "thread" lines the child prints give the ids
 * to look for in the dump. Starting and finishing are separate steps, so that a test can prepare
 * the folder while the child waits. Dump decodes the file by offsets, and on POSIX lldb, where
 * installed, must read it as well. The last test calls the name formatter directly, with no child.
 */
#include "shell/crash_dump.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/file_system.h"
#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// Handed to the child through its environment; expectedName spells the same moment with dashes, so
// the two must change together.
constexpr const char* kFixedTime = "2016-06-02 13:05:09";

// Process 4120 gives "Dump-2016-06-02-13-05-09-4120.dmp".
std::string expectedName(std::uint32_t pid) {
    return "Dump-2016-06-02-13-05-09-" + std::to_string(pid) + ".dmp";
}

// The newline is part of the searched text, so a note with anything after the file name does not
// match.
std::string crashNote(const std::string& name) {
    return "LoginLoader ended by a fatal fault; crash dump: " + name + "\n";
}

// The fault codes the dump's exception stream carries: the signal's number on POSIX, the
// exception's code on Windows (abort() reaches the filter as a fatal application exit).
#if defined(_WIN32)
constexpr std::uint32_t kNullWriteCode = 0xC0000005, kAbortCode = 0x40000015,
                        kStackOverflowCode = 0xC00000FD;
#else
constexpr std::uint32_t kNullWriteCode = SIGSEGV, kAbortCode = SIGABRT, kStackOverflowCode = SIGSEGV;
#endif

// How the process ends when the filter leaves the fault to the system: POSIX: killed by the
// signal (128 + its number, as platform::ChildProcess reports it); Windows: the exception's code.
std::uint32_t leftToTheSystem(std::uint32_t code) {
#if defined(_WIN32)
    return code;
#else
    // On Linux SIGSEGV is 11 and SIGABRT is 6, which gives 139 and 134.
    return 128 + code;
#endif
}

// exitCode starts at -1 and is replaced by the child's own code in both branches of
// finishCrashChild; threads keeps the order in which the lines were printed.
struct CrashRun {
    std::uint32_t pid = 0;
    int exitCode = -1;
    std::string output;                  // standard output and error
    std::vector<std::uint32_t> threads;  // the threads that said they were about to fault
};

// Starts the crashing program in `folder` with the local time fixed.
platform::ChildProcess startCrashChild(const std::string& folder, const std::string& mode,
                                       const std::vector<std::string>& options = {}) {
    // An option and its value are separate elements, as the child's argument loop expects:
    // {"--wait-for", path}.
    std::vector<std::string> arguments{LL_CRASH_CHILD, mode, "--in", folder};
    arguments.insert(arguments.end(), options.begin(), options.end());
    platform::ChildProcess child = platform::ChildProcess::start(
        arguments, {std::string("LL_FIXED_LOCAL_TIME=") + kFixedTime});
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void; a
    // caller that cannot go on without the child checks started() itself.
    EXPECT_TRUE(child.started()) << LL_CRASH_CHILD;
    return child;
}

// Reads the child's output to its end and waits for it; one still running after a minute is
// killed and fails the test.
CrashRun finishCrashChild(platform::ChildProcess& child) {
    CrashRun run;
    run.pid = child.id();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        // The short limit on each read brings the loop back to the deadline check while the child
        // is silent. An empty optional ends the reading.
        const std::optional<std::string> piece = child.read(std::chrono::milliseconds(200));
        if (!piece) break;
        run.output += *piece;
    }
    // Waiting comes after the output is drained: a child blocked on a full pipe could not reach
    // its end.
    if (const std::optional<int> code = child.waitFor(std::chrono::seconds(5))) {
        run.exitCode = *code;
    } else {
        ADD_FAILURE() << "the crashing program did not end; its output:\n" << run.output;
        child.kill();
        // A killed child is still waited for, so that its exit code is collected before the output
        // is parsed.
        run.exitCode = child.wait();
    }
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 matches at the start of the line alone, and 7 is the length of
        // "thread ": "thread 4120" yields 4120. Other lines, such as the crash note, are passed
        // over.
        if (line.rfind("thread ", 0) == 0) run.threads.push_back(std::stoul(line.substr(7)));
    }
    return run;
}

CrashRun runCrashChild(const std::string& folder, const std::string& mode,
                       const std::vector<std::string>& options = {}) {
    platform::ChildProcess child = startCrashChild(folder, mode, options);
    return finishCrashChild(child);
}

// The iterator's order is unspecified. The tests compare the result with one name or with none; a
// longer list would have to be sorted first.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(platform::toFilesystemPath(folder)))
        names.push_back(entry.path().filename().string());
    return names;
}

// Just enough of the minidump format to check what a reader relies on, read independently of the
// writer: every field by its offset in the file.
class Dump {
  public:
    static constexpr std::uint32_t kThreadList = 3, kModuleList = 4, kException = 6, kSystemInfo = 7;

    explicit Dump(std::string bytes) : bytes_(std::move(bytes)) {}

    std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(read(at, 4)); }
    std::uint64_t u64(std::uint64_t at) const { return read(at, 8); }
    std::size_t size() const { return bytes_.size(); }

    // (size, offset) of the stream of that type; (0, 0) when absent.
    std::pair<std::uint32_t, std::uint32_t> stream(std::uint32_t type) const {
        // The header holds the number of streams at offset 8 and the directory's offset at 12.
        // Each directory entry is 12 bytes: type, size, offset. With the directory at 32, entry 2
        // starts at 56, its size is at 60 and its offset at 64. The first entry of the wanted type
        // wins.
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
        const std::uint32_t length = u32(at);
        // The length counts bytes, not characters, and leaves out its own four: "ab" has length 4,
        // with its characters at at + 4 and at + 6.
        for (std::uint32_t i = 0; i < length; i += 2) text += static_cast<char>(read(at + 4 + i, 2));
        return text;
    }

    // The offsets of the thread list's records (48 bytes each).
    std::vector<std::uint32_t> threadRecords() const {
        std::vector<std::uint32_t> records;
        const auto [size, list] = stream(kThreadList);
        // An absent stream comes back as (0, 0). Without this exit the count would be read from
        // offset 0, where the file's signature stands.
        if (size < 4) return records;
        const std::uint32_t count = u32(list);
        // The records must follow the four-byte count with no padding: two threads make 4 + 2 * 48
        // = 100 bytes. A mismatch is reported, but the records are still returned.
        EXPECT_EQ(size, 4 + count * 48);
        for (std::uint32_t i = 0; i < count; ++i) records.push_back(list + 4 + i * 48);
        return records;
    }
    std::vector<std::uint32_t> threadIds() const {
        std::vector<std::uint32_t> ids;
        // A thread record begins with the thread's id.
        for (const std::uint32_t record : threadRecords()) ids.push_back(u32(record));
        return ids;
    }

    struct Module {
        std::uint64_t base = 0;
        std::uint32_t size = 0;
        std::string name;
    };
    std::vector<Module> modules() const {
        std::vector<Module> found;
        const auto [size, list] = stream(kModuleList);
        // As in threadRecords, a missing list gives no modules instead of a count taken from the
        // file's start.
        if (size < 4) return found;
        const std::uint32_t count = u32(list);
        EXPECT_EQ(size, 4 + count * 108);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t record = list + 4 + i * 108;
            // The record holds the base address at 0, the image size at 8 and, at 20, the offset
            // in the file of the name, which is stored outside the record.
            found.push_back({u64(record), u32(record + 8), string(u32(record + 20))});
        }
        return found;
    }

  private:
    std::uint64_t read(std::uint64_t at, int width) const {
        // A truncated or inconsistent dump fails the test here instead of reading outside the
        // string. The 0 returned lets the caller carry on, and a count read as 0 ends its loop at
        // once.
        if (at + width > bytes_.size()) {
            ADD_FAILURE() << "read beyond the dump at " << at;
            return 0;
        }
        std::uint64_t value = 0;
        // Goes from the last byte to the first because the format is little-endian: 4D 44 4D 50
        // becomes 0x504D444D. The result does not depend on the byte order of the machine running
        // the test.
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes_[at + i]);
        return value;
    }

    std::string bytes_;
};

// The exception stream's fields.
constexpr std::uint32_t kExceptionStreamSize = 168, kExceptionCode = 8, kExceptionAddress = 24,
                        kParameterCount = 32, kParameters = 40, kContextSize = 160, kContext = 164;

// The module list's entry of a program file, by its path; none when it is missing.
std::optional<Dump::Module> moduleOf(const Dump& dump, const std::string& path) {
#if defined(_WIN32)
    // The system names modules by their Windows path; file names are compared without case.
    const auto folded = [](std::string text) {
        // "C:/Out/A.exe" becomes "c:\out\a.exe", so a build path with forward slashes still
        // matches. The cast to unsigned char is needed because tolower is undefined for negative
        // values other than EOF.
        for (char& c : text) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (const Dump::Module& module : dump.modules())
        if (folded(module.name) == folded(path)) return module;
#else
    // Resolves symbolic links and relative parts, since the names are compared as plain text. It
    // throws if the program does not exist.
    const std::string canonical = fs::canonical(path).string();
    for (const Dump::Module& module : dump.modules())
        if (module.name == canonical) return module;
#endif
    return std::nullopt;
}

bool holds(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

#if defined(_WIN64)
// Wine's ntdll exports wine_get_version, which the one in Windows does not have.
bool underWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

#if !defined(_WIN32)
// Returns what the command printed on standard output. A pipe that cannot be opened gives an empty
// string and the exit status is dropped, so callers must judge by the text; error output is
// included just where the command redirects it.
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
#endif

// One way to crash: the child's mode argument, the fault code expected in the exception stream,
// and a function name to look for in lldb's output.
struct CrashCase {
    const char* mode;
    std::uint32_t code;
    const char* function;  // must appear in the debugger's backtrace
};

// GoogleTest finds this by argument-dependent lookup and prints the mode for a failing case
// instead of the struct's raw bytes.
void PrintTo(const CrashCase& c, std::ostream* out) {
    *out << c.mode;
}

class CrashDumpTest : public testing::TestWithParam<CrashCase> {};

// Works from the outside in: exit code and folder, then the dump's header, exception stream and
// module list, then the registers and stack of each platform. ASSERT guards the steps whose
// failure would leave the later offsets without meaning.
TEST_P(CrashDumpTest, WritesOneReadableDumpAndExitsWithZero) {
    const CrashCase& c = GetParam();
    const std::string mode = c.mode;
#if defined(__SANITIZE_THREAD__)
    if (mode == "stack-overflow") {
        GTEST_SKIP() << "under ThreadSanitizer a stack overflow ends the program by SIGSEGV before "
                        "the filter runs";
    }
#endif
#if defined(_WIN64)
    if (mode == "stack-overflow" && underWine()) {
        GTEST_SKIP() << "64-bit Wine ends a thread whose stack ran out before any filter runs: the "
                        "exception's dispatch no longer fits in what is left, whatever "
                        "SetThreadStackGuarantee asked for";
    }
#endif
    TempFolder folder;
    const CrashRun child = runCrashChild(folder.path(), mode);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // The name can be built once the run is over, because it holds the child's process id.
    const std::string name = expectedName(child.pid);
    ASSERT_EQ(entries(folder.path()), std::vector<std::string>{name}) << child.output;
    EXPECT_NE(child.output.find(crashNote(name)), std::string::npos) << child.output;
    ASSERT_EQ(child.threads.size(), 1u) << child.output;
    const std::uint32_t faultingThread = child.threads[0];

    const std::string path = folder.file(name);
    const Dump dump(testing_support::readFile(path));
    ASSERT_GE(dump.size(), 32u);
    EXPECT_EQ(dump.u32(0), 0x504d444du);  // "MDMP"
    // The low half of this field is the format's version; the high half is left to the
    // implementation and is not compared.
    EXPECT_EQ(dump.u32(4) & 0xffff, 0xa793u);

    const auto [exceptionSize, exception] = dump.stream(Dump::kException);
    ASSERT_EQ(exceptionSize, kExceptionStreamSize);
    // The stream starts with the id of the thread that faulted, which must be the one the child
    // announced.
    EXPECT_EQ(dump.u32(exception), faultingThread);
    EXPECT_EQ(dump.u32(exception + kExceptionCode), c.code);
    const std::uint64_t faultAddress = dump.u64(exception + kExceptionAddress);
    const std::uint32_t contextSize = dump.u32(exception + kContextSize),
                        context = dump.u32(exception + kContext);
    EXPECT_TRUE(holds(dump.threadIds(), faultingThread));
    const std::optional<Dump::Module> program = moduleOf(dump, LL_CRASH_CHILD);
    ASSERT_TRUE(program) << "the program is not in the module list";

#if defined(_WIN32)
    const std::vector<Dump::Module> modules = dump.modules();
    EXPECT_TRUE(std::any_of(modules.begin(), modules.end(), [](const Dump::Module& module) {
        // Cuts the folder off the path; a name without a backslash is taken whole.
        const std::size_t cut = module.name.find_last_of('\\');
        std::string file = module.name.substr(cut == std::string::npos ? 0 : cut + 1);
        for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return file == "ntdll.dll";
    })) << "ntdll.dll is not in the module list";
    const auto [systemSize, system] = dump.stream(Dump::kSystemInfo);
    ASSERT_EQ(systemSize, 56u);
    EXPECT_EQ(dump.u32(system + 20), 2u);  // VER_PLATFORM_WIN32_NT
    // The width is that of this test program, so the sizes and offsets chosen by it hold for a
    // child built for the same architecture.
    const bool wide = sizeof(void*) == 8;
    EXPECT_EQ(dump.u32(system) & 0xffff, wide ? 9u : 0u);  // x86-64, x86
    // The faulting thread's registers: the instruction pointer is where the fault happened (for
    // abort(), inside the system's RaiseException).
    ASSERT_EQ(contextSize, wide ? 1232u : 716u);
    // The instruction pointer is Rip at 0xf8 in the x86-64 context and the 32-bit Eip at 0xb8 in
    // the x86 one.
    const std::uint64_t instruction = wide ? dump.u64(context + 0xf8) : dump.u32(context + 0xb8);
    if (mode == "abort") {
        EXPECT_EQ(dump.u32(exception + kParameterCount), 0u);
    } else {
        EXPECT_EQ(instruction, faultAddress);
        // Both remaining modes fault in the child's own functions, so the address must lie within
        // the program's image, from its base up to but not including base plus size.
        EXPECT_GE(faultAddress, program->base);
        EXPECT_LT(faultAddress, program->base + program->size);
    }
    if (mode == "null-write") {
        ASSERT_EQ(dump.u32(exception + kParameterCount), 2u);
        EXPECT_EQ(dump.u64(exception + kParameters), 1u);      // a write
        EXPECT_EQ(dump.u64(exception + kParameters + 8), 0u);  // to address 0
    }
#else
    const auto [systemSize, system] = dump.stream(Dump::kSystemInfo);
    ASSERT_EQ(systemSize, 56u);
    EXPECT_EQ(dump.u32(system) & 0xffff, 9u);   // x86-64
    EXPECT_EQ(dump.u32(system + 20), 0x8201u);  // Linux
    if (mode == "null-write") {
        EXPECT_EQ(faultAddress, 0u);  // the null write's address
    }
    ASSERT_EQ(contextSize, 1232u);
    const std::uint64_t rsp = dump.u64(context + 0x98);

    // Only the faulting thread, with its registers and its stack.
    const std::vector<std::uint32_t> threads = dump.threadRecords();
    ASSERT_EQ(threads.size(), 1u);
    const std::uint32_t thread = threads[0];
    EXPECT_EQ(dump.u32(thread), faultingThread);
    const std::uint64_t stackStart = dump.u64(thread + 24);
    const std::uint32_t stackSize = dump.u32(thread + 32);
    if (mode == "stack-overflow") {
        // The stack that ran out starts at the stack pointer (the push below it faulted) or
        // just above it (the pointer itself went into the guard area).
        EXPECT_GE(stackStart, rsp);
        // Allows a gap of up to 2 MiB. The difference is unsigned, so a start below rsp would wrap
        // to a huge value and fail here too.
        EXPECT_LT(stackStart - rsp, 2u << 20);
        EXPECT_GT(stackSize, 0u);
    } else {
        // The saved stack must cover the stack pointer: start <= rsp < start + size.
        EXPECT_LE(stackStart, rsp);
        EXPECT_GT(stackStart + stackSize, rsp);
    }
    // The thread record and the exception stream must point at the same context bytes in the file,
    // not at two copies.
    EXPECT_EQ(dump.u32(thread + 40), contextSize);
    EXPECT_EQ(dump.u32(thread + 44), context);

    // Placed after the byte checks, so that these have run even where the debugger is missing and
    // the case is reported as skipped.
    if (std::string(LL_LLDB).empty()) GTEST_SKIP() << "lldb is not installed";
    // The single quotes keep paths with spaces whole for the shell, and 2>&1 brings lldb's own
    // errors into the text shown on failure.
    const std::string backtrace = runCommand(std::string(LL_LLDB) + " --batch --core '" + path +
                                             "' '" + LL_CRASH_CHILD + "' -o 'bt 8' 2>&1");
    EXPECT_NE(backtrace.find("stop reason = signal"), std::string::npos) << backtrace;
    EXPECT_NE(backtrace.find(c.function), std::string::npos) << backtrace;
    if (mode != "stack-overflow") {  // main lies far beyond the eight frames
        // lldb writes a frame as module`function, so this finds main in the child and not in some
        // library.
        EXPECT_NE(backtrace.find("crash_child`main"), std::string::npos) << backtrace;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashDumpTest,
                         testing::Values(CrashCase{"null-write", kNullWriteCode, "crashByNullWrite"},
                                         CrashCase{"abort", kAbortCode, "crashByAbort"},
                                         CrashCase{"stack-overflow", kStackOverflowCode,
                                                   "recurseForever"}),
                         [](const auto& info) {
                             // GoogleTest does not accept dashes in a parameter's name:
                             // "stack-overflow" becomes "stackoverflow". Modes must stay distinct
                             // once their dashes are gone.
                             std::string name;
                             for (const char* p = info.param.mode; *p != '\0'; ++p) {
                                 if (*p != '-') name += *p;
                             }
                             return name;
                         });

TEST(CrashDump, TwoThreadsFaultingAtOnceLeaveOneDumpOfOneThread) {
    TempFolder folder;
    const CrashRun child = runCrashChild(folder.path(), "two-threads");
    EXPECT_EQ(child.exitCode, 0) << child.output;
    const std::string name = expectedName(child.pid);
    ASSERT_EQ(entries(folder.path()), std::vector<std::string>{name}) << child.output;
    ASSERT_EQ(child.threads.size(), 2u) << child.output;
    // One note: the other thread never got to write one.
    const std::size_t note = child.output.find(crashNote(name));
    ASSERT_NE(note, std::string::npos) << child.output;
    // Searching again from one past the first match finds a second note if there is one. The
    // ASSERT above matters: npos + 1 would wrap to 0.
    EXPECT_EQ(child.output.find(crashNote(name), note + 1), std::string::npos) << child.output;

    const Dump dump(testing_support::readFile(folder.file(name)));
    const auto [exceptionSize, exception] = dump.stream(Dump::kException);
    ASSERT_EQ(exceptionSize, kExceptionStreamSize);
    const std::uint32_t faulting = dump.u32(exception);
    // Which thread gets to write is a matter of timing, so either announced id is accepted.
    EXPECT_TRUE(holds(child.threads, faulting)) << faulting;
    EXPECT_EQ(dump.u32(exception + kExceptionCode), kNullWriteCode);
#if defined(_WIN32)
    // Every thread is listed, the one that waits for the first to end the process too.
    EXPECT_TRUE(holds(dump.threadIds(), child.threads[0]));
    EXPECT_TRUE(holds(dump.threadIds(), child.threads[1]));
#else
    EXPECT_EQ(dump.threadIds(), std::vector<std::uint32_t>{faulting});
#endif
}

// A folder holds the dump's exact name already, so the file cannot be created there: nothing is
// written and the fault is the system's, which ends the process by it.
TEST(CrashDump, NoFileCanBeCreatedSoTheFaultIsLeftToTheSystem) {
    for (const auto& [mode, code] :
         {std::pair{"null-write", kNullWriteCode}, std::pair{"abort", kAbortCode}}) {
        SCOPED_TRACE(mode);
        // The go file lives in a folder of its own, so that it does not show up among the entries
        // compared below.
        TempFolder folder, signals;
        const std::string go = signals.file("go");
        platform::ChildProcess started = startCrashChild(folder.path(), mode, {"--wait-for", go});
        ASSERT_TRUE(started.started());
        const std::string name = expectedName(started.id());
        // Has to happen between the start and the go file: the name needs the id of a running
        // child, and the directory must be in place before that child faults.
        fs::create_directory(platform::toFilesystemPath(folder.file(name)));
        signals.write("go", "");
        const CrashRun child = finishCrashChild(started);
        // The cast is for Windows, where a code such as 0xC0000005 does not fit in a positive int.
        EXPECT_EQ(static_cast<std::uint32_t>(child.exitCode), leftToTheSystem(code)) << child.output;
        EXPECT_EQ(child.output.find("crash dump"), std::string::npos) << child.output;
        EXPECT_EQ(entries(folder.path()), std::vector<std::string>{name});
        // The directory that took the name must also be empty, so nothing was written inside it
        // instead.
        EXPECT_TRUE(entries(folder.file(name)).empty());
    }
}

#if !defined(_WIN32)
TEST(CrashDump, UnwritableFolderGetsNoFileAndTheProcessDiesByItsSignal) {
    for (const auto& [mode, signal] :
         {std::pair{"null-write", SIGSEGV}, std::pair{"abort", SIGABRT}}) {
        SCOPED_TRACE(mode);
        TempFolder folder;
        const std::string readOnly = folder.file("read-only");
        fs::create_directory(readOnly);
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        // Root may write regardless of permission bits, hence --as-nobody. The child ignores the
        // option when it does not run as root.
        const CrashRun child = runCrashChild(readOnly, mode, {"--as-nobody"});
        fs::permissions(readOnly, fs::perms::owner_all);
        EXPECT_EQ(child.exitCode, 128 + signal) << child.output;
        EXPECT_TRUE(entries(readOnly).empty());
        EXPECT_EQ(child.output.find("crash dump"), std::string::npos) << child.output;
    }
}
#endif

TEST(CrashDumpFileName, FieldsArePaddedAndTheProcessIdIsNot) {
    struct Case {
        int year, month, day, hour, minute, second;
        std::uint32_t pid;
        const char* expected;
    };
    // The cases cover single digits that need padding, a year of three digits, second 60 (the leap
    // second std::tm allows) and the largest 32-bit process id.
    for (const Case& c :
         {Case{2016, 6, 2, 13, 5, 9, 4120, "Dump-2016-06-02-13-05-09-4120.dmp"},
          Case{987, 12, 31, 0, 0, 0, 7, "Dump-0987-12-31-00-00-00-7.dmp"},
          Case{2038, 1, 19, 23, 59, 60, 4294967295u, "Dump-2038-01-19-23-59-60-4294967295.dmp"}}) {
        std::tm tm{};
        // std::tm counts years from 1900 and months from 0: June 2016 is stored as 116 and 5, and
        // the year 987 as -913.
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

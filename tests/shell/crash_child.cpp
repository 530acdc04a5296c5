// A program that installs the crash-dump filter the way LoginLoader.exe does and then crashes on
// purpose:
//   crash_child null-write|abort|stack-overflow|two-threads [--in FOLDER] [--wait-for FILE]
//               [--as-nobody]
// --in FOLDER      runs in FOLDER, where the dump goes
// --wait-for FILE  crashes only once FILE exists (after at most a minute anyway), so that a test
//                  can prepare the folder for a dump whose name holds this process's id
// --as-nobody      (POSIX) gives up root first, so that a folder without write permission stays
//                  unwritable
// Every thread about to fault first prints "thread <id>" on standard output. Standard error goes
// to standard output too, so that a watcher reads everything through one pipe; the program leaves
// no core file and never waits for a crash dialog.

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "platform/process.h"
#include "shell/crash_dump.h"

namespace {

int* volatile nowhere = nullptr;
volatile bool keepRecursing = true;

// The faults must reach the processor unreported: the undefined-behaviour sanitizer would end the
// program at the null store with its own report, and the thread sanitizer would report the two
// threads' stores to one address as a race (and change the exit code).
#define FAULTS_ON_PURPOSE __attribute__((noinline, no_sanitize("undefined", "thread")))
std::atomic<int> ready{0};

void sayThread() {
    std::printf("thread %u\n", static_cast<unsigned>(platform::currentThreadId()));
    std::fflush(stdout);
}

FAULTS_ON_PURPOSE void crashByNullWrite() {
    sayThread();
    *nowhere = 42;
}

__attribute__((noinline)) void crashByAbort() {
    sayThread();
    std::abort();
}

// Runs out of stack; the filter then runs on a stack of its own.
FAULTS_ON_PURPOSE int recurseForever(int depth) {
    volatile char frame[512];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    return keepRecursing ? recurseForever(depth + 1) + frame[0] : 0;
}

// Both threads fault as close to the same moment as they can.
FAULTS_ON_PURPOSE void crashTogether() {
    sayThread();
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    *nowhere = 7;
}

void joinErrorsToOutput() {
#if defined(_WIN32)
    ::SetStdHandle(STD_ERROR_HANDLE, ::GetStdHandle(STD_OUTPUT_HANDLE));
    // The system's handling of a fault the filter leaves to it ends the process at once, with no
    // error box and no debugger, which would wait for someone to look.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#else
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    std::string folder, awaited;
    bool asNobody = false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--in" && i + 1 < argc) {
            folder = argv[++i];
        } else if (option == "--wait-for" && i + 1 < argc) {
            awaited = argv[++i];
        } else if (option == "--as-nobody") {
            asNobody = true;
        } else {
            return 2;
        }
    }
    joinErrorsToOutput();
    std::error_code failed;
    if (!folder.empty()) {
        std::filesystem::current_path(platform::toFilesystemPath(folder), failed);
        if (failed) return 5;
    }
#if !defined(_WIN32)
    if (asNobody && ::geteuid() == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 3;
    }
#else
    if (asNobody) return 2;
#endif
    installCrashDumpFilter();
    if (!awaited.empty()) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!std::filesystem::exists(platform::toFilesystemPath(awaited), failed) &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (mode == "null-write") crashByNullWrite();
    if (mode == "abort") crashByAbort();
    if (mode == "stack-overflow") {
        sayThread();
        return recurseForever(0);
    }
    if (mode == "two-threads") {
        std::thread other(crashTogether);
        crashTogether();
        other.join();
    }
    return 4;
}

// A program that installs the crash-dump filter the way LoginLoader.exe does and then crashes on
// purpose: crash_child null-write|abort|stack-overflow|two-threads [--as-nobody]
// --as-nobody gives up root first, so that a folder without write permission stays unwritable.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shell/crash_dump.h"

namespace {

int* volatile nowhere = nullptr;
volatile bool keepRecursing = true;

// The faults must reach the processor unreported: the undefined-behaviour sanitizer would end the
// program at the null store with its own report, and the thread sanitizer would report the two
// threads' stores to one address as a race (and change the exit code).
#define FAULTS_ON_PURPOSE __attribute__((noinline, no_sanitize("undefined", "thread")))
std::atomic<int> ready{0};

FAULTS_ON_PURPOSE void crashByNullWrite() {
    *nowhere = 42;
}

__attribute__((noinline)) void crashByAbort() {
    std::abort();
}

// Runs out of stack; the filter then runs on its own stack.
FAULTS_ON_PURPOSE int recurseForever(int depth) {
    volatile char frame[512];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    return keepRecursing ? recurseForever(depth + 1) + frame[0] : 0;
}

// Both threads fault as close to the same moment as they can.
FAULTS_ON_PURPOSE void crashTogether() {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    *nowhere = 7;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2 && std::strcmp(argv[2], "--as-nobody") == 0 && ::geteuid() == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 3;
    }
    installCrashDumpFilter();
    if (std::strcmp(argv[1], "null-write") == 0) crashByNullWrite();
    if (std::strcmp(argv[1], "abort") == 0) crashByAbort();
    if (std::strcmp(argv[1], "stack-overflow") == 0) return recurseForever(0);
    if (std::strcmp(argv[1], "two-threads") == 0) {
        std::thread other(crashTogether);
        crashTogether();
        other.join();
    }
    return 4;
}

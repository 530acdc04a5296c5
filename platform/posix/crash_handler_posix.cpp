#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <cstdint>

#include "platform/crash_handler.h"
#include "platform/posix/crash_context_posix.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<CrashFilter> installedFilter{nullptr};
std::atomic<std::uint32_t> crashingThread{0};  // the one thread that runs the filter

// Static, so that installing allocates nothing and the handler never needs the faulting stack.
alignas(16) char alternateStack[64 * 1024];

void takeDefaultHandling(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Pending while the handler blocks it; delivered, and fatal, as the handler returns. This also
    // covers signals sent by kill() or raise(), whose instruction would not fault again.
    ::raise(signal);
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
    const std::uint32_t self = currentThreadId();
    std::uint32_t expected = 0;
    if (!crashingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {  // faulted again inside the filter
            takeDefaultHandling(signal);
            return;
        }
        // Another thread is writing; it ends the process, one way or the other.
        for (;;) {
            timespec pause{1, 0};
            ::nanosleep(&pause, nullptr);
        }
    }
    const CrashContext crash{signal, info, static_cast<const ucontext_t*>(context), self};
    const CrashFilter filter = installedFilter.load();
    if (filter == nullptr || filter(&crash) == kCrashContinueSearch) takeDefaultHandling(signal);
}

}  // namespace

void writeCrashNote(const char* text) noexcept {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

bool setCrashFilter(CrashFilter filter) {
    installedFilter.store(filter);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    if (::sigaltstack(&stack, nullptr) != 0) return false;

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A second fatal signal during the filter is then either held back (sent ones) or, for a
    // fault, the default action at once.
    ::sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals) ::sigaddset(&action.sa_mask, signal);
    bool installed = true;
    for (const int signal : kFatalSignals)
        installed = ::sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}

}  // namespace platform

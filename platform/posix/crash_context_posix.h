#pragma once
// The POSIX form of a crash: what the fatal-signal handler received.

#include <signal.h>
#include <ucontext.h>

#include <cstdint>

namespace platform {

struct CrashContext {
    int signal = 0;
    const siginfo_t* info = nullptr;
    const ucontext_t* context = nullptr;  // the faulting thread's registers
    std::uint32_t threadId = 0;
};

}  // namespace platform

#pragma once
// The Windows form of a crash: what the unhandled-exception filter received.

#include <windows.h>

#include <cstdint>

namespace platform {

struct CrashContext {
    EXCEPTION_POINTERS* pointers = nullptr;  // the exception record and the faulting registers
    std::uint32_t threadId = 0;              // the faulting thread, which need not be the caller
};

}  // namespace platform

#pragma once
// The current process and thread.

#include <cstdint>

namespace platform {

std::uint32_t currentProcessId();
std::uint32_t currentThreadId();  // unique among the live threads of the machine

// Ends the process through the runtime's normal exit (static objects are destroyed, other
// threads are not waited for).
[[noreturn]] void exitProcess(int code);

}  // namespace platform

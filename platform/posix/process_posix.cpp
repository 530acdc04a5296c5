#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process.h"

namespace platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

void exitProcess(int code) { std::exit(code); }

}  // namespace platform

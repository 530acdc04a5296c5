/*
 * Reads the running program's path from /proc, giving an empty string on failure.
 */
#include <unistd.h>

#include <string>

#include "platform/module.h"

namespace platform {

std::string moduleFileName() {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink truncates silently, so a full buffer counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

}  // namespace platform

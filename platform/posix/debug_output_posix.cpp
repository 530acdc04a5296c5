#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

// Where a debugger would listen: standard error, or the file LL_DEBUG_OUTPUT_FILE names (tests
// that must tell the program's own lines from anything else on standard error). Opened once, on
// first use, and never closed: threads may write while the process ends.
int debugOutputDescriptor() {
    static const int descriptor = [] {
        const char* file = std::getenv("LL_DEBUG_OUTPUT_FILE");
        if (file == nullptr || *file == '\0') return STDERR_FILENO;
        const int opened = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        return opened >= 0 ? opened : STDERR_FILENO;
    }();
    return descriptor;
}

}  // namespace

void writeNativeDebugOutput(std::string_view text) {
    const int descriptor = debugOutputDescriptor();
    // One write call per text, so lines from several threads do not interleave.
    while (!text.empty()) {
        ssize_t n = ::write(descriptor, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace platform

#include <unistd.h>

#include <string_view>

namespace platform {

void writeNativeDebugOutput(std::string_view text) {
    // One write call per text, so lines from several threads do not interleave.
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace platform

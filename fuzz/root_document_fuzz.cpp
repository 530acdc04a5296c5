// The root document reader on arbitrary bytes: whatever it takes must write back to a text it
// reads the same way, and a step from a root whose key nobody holds is never valid.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manifest/root_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto document = parseRootDocument(text)) {
        const TrustRoot& root = document->root;
        if (root.version < 2 || root.rootThreshold < 1 ||
            root.rootThreshold > root.rootKeys.size() || root.releaseThreshold < 1 ||
            root.releaseThreshold > root.releaseKeys.size() || !root.timestampKey ||
            document->signatures.empty()) {
            __builtin_trap();
        }
        const auto again = parseRootDocument(formatRootDocument(*document));
        if (!again || formatRootDocument(*again) != formatRootDocument(*document)) __builtin_trap();
    }
    // The key of the bytes 0..31, which the corpus names; nobody holds its private half.
    TrustRoot trusted;
    for (std::size_t i = 0; i < trusted.rootKeys.emplace_back().size(); ++i) {
        trusted.rootKeys.back()[i] = static_cast<unsigned char>(i);
    }
    trusted.version = 1;
    if (checkRootStep(trusted, text).verdict == RootVerdict::Valid) __builtin_trap();
    return 0;
}

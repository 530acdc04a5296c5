// The "releases.dat" reader on arbitrary bytes (a damaged disk, another writer): whatever it
// takes must write back to exactly the same text, with every number in range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/accepted_releases.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto releases = parseAcceptedReleases(text)) {
        for (const auto& [name, sequence] : *releases) {
            if (name.empty() || sequence < 0) __builtin_trap();
        }
        if (formatAcceptedReleases(*releases) != text) __builtin_trap();
    }
    return 0;
}

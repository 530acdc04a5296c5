// The timestamp reader on arbitrary bytes: whatever it takes must write back to a text it reads
// the same way, and nothing is valid by a key whose private half nobody holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manifest/timestamp_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto timestamp = parseTimestamp(text)) {
        if (timestamp->sequence < 0 || timestamp->updateList.length < 0 ||
            timestamp->fileList.length < 0) {
            __builtin_trap();
        }
        const auto again = parseTimestamp(formatTimestamp(*timestamp));
        if (!again || formatTimestamp(*again) != formatTimestamp(*timestamp)) __builtin_trap();
    }
    platform::SigningPublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
    if (checkTimestamp(text, key, 0, 0).verdict == TimestampVerdict::Valid) __builtin_trap();
    return 0;
}

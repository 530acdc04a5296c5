// The digest record reader on arbitrary bytes: what it takes for a record must be one, written
// again the same way, and never hold a time that is no time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manifest/digest_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto record =
        decodeDigestRecord(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!record) return 0;
    for (const auto& [path, entry] : record->entries) {
        for (const auto& time : {entry.state.modified, entry.state.changed, entry.taken}) {
            if (time.nanoseconds >= 1'000'000'000u) __builtin_trap();
        }
    }
    const auto again = decodeDigestRecord(encodeDigestRecord(*record));
    if (!again || again->gameFolder != record->gameFolder || again->entries != record->entries) {
        __builtin_trap();
    }
    return 0;
}

// The partial-body note reader on arbitrary bytes: what it takes for a note must be one that is
// written again byte for byte the same, within the size limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/partial_note.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const auto note = decodePartialNote(content);
    if (!note) return 0;
    if (content.size() > kPartialNoteLimit || encodePartialNote(*note) != content) __builtin_trap();
    return 0;
}

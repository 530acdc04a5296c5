// The digest record reader past its checksum: the input is a record's content without its
// CRC-32, which the target appends, so every input reaches the parser behind the check
// (digest_record_check.h says what the reader must keep).
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/digest_record_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string content(reinterpret_cast<const char*>(data), size);
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes a 32-bit length; inputs stay far below it, but a longer one is fed in pieces.
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = std::min<std::size_t>(size - done, 1u << 30);
        crc = crc32(crc, data + done, static_cast<uInt>(piece));
        done += piece;
    }
    for (int i = 0; i < 4; ++i) content += static_cast<char>((crc >> (8 * i)) & 0xFF);

    checkDigestRecordReading(content);
    return 0;
}

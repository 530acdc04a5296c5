// The digest record reader on arbitrary bytes (digest_record_check.h says what it must keep).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/digest_record_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkDigestRecordReading(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

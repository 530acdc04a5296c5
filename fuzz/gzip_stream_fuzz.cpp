// The lists' gzip decoding on arbitrary bytes: pieces stay within 16 KiB, the decoding stops at
// the sink's ceiling, and the outcome does not depend on how the body is cut into pieces (the
// first byte says where the second piece begins).
#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/gzip_stream.h"

namespace {

constexpr std::size_t kCeiling = 1 << 20;

struct Outcome {
    bool fed = true;
    bool complete = false;
    std::string decoded;
};

Outcome decode(const char* data, std::size_t size, std::size_t split) {
    GzipStream stream;
    Outcome outcome;
    const GzipStream::Sink sink = [&outcome](const char* piece, std::size_t length) {
        if (length == 0 || length > 16 * 1024) __builtin_trap();
        outcome.decoded.append(piece, length);
        return outcome.decoded.size() <= kCeiling;
    };
    outcome.fed = stream.feed(data, split, sink) && stream.feed(data + split, size - split, sink);
    outcome.complete = stream.complete();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* body = reinterpret_cast<const char*>(data) + 1;
    const std::size_t length = size - 1;
    const std::size_t split = length == 0 ? 0 : data[0] % (length + 1);
    const Outcome whole = decode(body, length, length);
    const Outcome cut = decode(body, length, split);
    if (whole.decoded.size() > kCeiling + 16 * 1024) __builtin_trap();
    if (whole.complete != cut.complete || whole.fed != cut.fed) __builtin_trap();
    if (whole.complete && whole.decoded != cut.decoded) __builtin_trap();
    return 0;
}

#include "transfer/md5_stream.h"

#include <algorithm>
#include <limits>

Md5Stream::Md5Stream(Md5Library& library) : library_(library) { library_.md5Init(&context_); }

void Md5Stream::feed(const char* data, std::size_t size) {
    size_ += size;
    // The entry point takes a 32-bit count.
    constexpr std::size_t kMaxPiece = std::numeric_limits<std::uint32_t>::max();
    while (size > 0) {
        const std::size_t piece = std::min(size, kMaxPiece);
        library_.md5Update(&context_, reinterpret_cast<const unsigned char*>(data),
                           static_cast<std::uint32_t>(piece));
        data += piece;
        size -= piece;
    }
}

std::string Md5Stream::finish() {
    library_.md5Final(&context_);
    return md5DigestText(context_);
}

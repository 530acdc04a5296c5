#include "transfer/md5_stream.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/file_system.h"

Md5Stream::Md5Stream(Md5Library& library) : library_(library) { library_.md5Init(&context_); }

void Md5Stream::feed(const char* data, std::size_t size) {
    size_ += size;
    // The entry point takes a 32-bit count.
    constexpr std::size_t kMaxPiece = std::numeric_limits<std::uint32_t>::max();
    // 5 GiB goes in as 4294967295 bytes and then 1073741825. A size of 0 makes no call.
    while (size > 0) {
        const std::size_t piece = std::min(size, kMaxPiece);
        library_.md5Update(&context_, reinterpret_cast<const unsigned char*>(data),
                           static_cast<std::uint32_t>(piece));
        data += piece;
        size -= piece;
    }
}

bool feedFilePrefix(std::string_view path, std::uint64_t size,
                    const std::function<void(const char*, std::size_t)>& feed) {
    const platform::FilePtr file = platform::openFile(path, "rb");
    if (!file) return false;
    std::vector<char> buffer(std::size_t{1} << 20);
    while (size > 0) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        const std::size_t got = std::fread(buffer.data(), 1, wanted, file.get());
        feed(buffer.data(), got);
        if (got != wanted) return false;
        size -= got;
    }
    return true;
}

bool Md5Stream::feedFile(std::string_view path, std::uint64_t size) {
    return feedFilePrefix(path, size, [this](const char* data, std::size_t n) { feed(data, n); });
}

std::string Md5Stream::finish() {
    library_.md5Final(&context_);
    return md5DigestText(context_);
}

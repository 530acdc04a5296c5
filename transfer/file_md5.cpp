#include "transfer/file_md5.h"

#include <array>
#include <cstdint>

#include "platform/file_system.h"
#include "platform/hex.h"
#include "transfer/local_files.h"

namespace {

// Reads to the end in bounded pieces: one buffer of the whole file would cost its size in memory,
// and a 32-bit size would cut files of 4 GiB and more short.
std::string digestToEnd(const Md5Library& library, Md5Context& context, unsigned char* buffer,
                        std::FILE* file) {
    if (!library.isLoaded()) return {};
    library.md5Init(&context);
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, fileMd5ChunkSize, file);
        if (got > 0) library.md5Update(&context, buffer, static_cast<std::uint32_t>(got));
        if (got < fileMd5ChunkSize) break;
    }
    // A read error (a folder, a failing device) is a file that cannot be read, not a short file.
    if (std::ferror(file) != 0) return {};
    library.md5Final(&context);
    return md5DigestText(context);
}

platform::FilePtr openForDigest(std::string_view path) {
    std::string localPath(path);
    replaceAll(localPath, "/", "\\");
    platform::FilePtr file = platform::openFile(localPath, "rb");
    // The digest reads in pieces of its own; a stream buffer would only add a copy.
    if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

}  // namespace

std::string fileMd5(Md5Library& library, std::string_view path) {
    if (!library.isLoaded()) return {};
    const platform::FilePtr file = openForDigest(path);
    if (!file) return {};
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(fileMd5ChunkSize);
    return digestToEnd(library, library.context, buffer.get(), file.get());
}

std::string fileMd5(std::string_view path) {
    return fileMd5(md5Library(), path);
}

FileDigester::FileDigester(const Md5Library& library)
    : library_(library),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(fileMd5ChunkSize)) {}

std::string FileDigester::digest(std::string_view path) {
    if (!library_.isLoaded()) return {};
    const platform::FilePtr file = openForDigest(path);
    if (!file) return {};
    return digest(file.get());
}

std::string FileDigester::digest(std::FILE* file) {
    return digestToEnd(library_, context_, buffer_.get(), file);
}

std::string md5TextOf(std::string_view text) {
    std::array<unsigned char, 16> digest{};
    if (!platform::decodeHex(text, digest)) return {};
    return platform::encodeHex(digest);
}

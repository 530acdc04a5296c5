#include "transfer/file_md5.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/file_system.h"
#include "transfer/local_files.h"

std::string fileMd5(Md5Library& library, std::string_view path) {
    if (!library.isLoaded()) return {};
    std::string localPath(path);
    replaceAll(localPath, "/", "\\");
    const platform::FilePtr file = platform::openFile(localPath, "rb");
    if (!file) return {};

    // Read to the end in bounded pieces: one buffer of the whole file would cost its size in
    // memory, and a 32-bit size would cut files of 4 GiB and more short.
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(fileMd5ChunkSize);
    Md5Context& context = library.context;
    library.md5Init(&context);
    for (;;) {
        const std::size_t got = std::fread(buffer.get(), 1, fileMd5ChunkSize, file.get());
        if (got > 0) library.md5Update(&context, buffer.get(), static_cast<std::uint32_t>(got));
        if (got < fileMd5ChunkSize) break;
    }
    // A read error (a folder, a failing device) is a file that cannot be read, not a short file.
    if (std::ferror(file.get()) != 0) return {};
    library.md5Final(&context);
    return md5DigestText(context);
}

std::string fileMd5(std::string_view path) { return fileMd5(md5Library(), path); }

#pragma once
// The MD5 digest of a whole file as text.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "transfer/md5_library.h"

// Files are read and digested in pieces of this size, so memory stays bounded whatever the file's
// size: a file of up to this size is read in one piece and digested in one update call, a larger
// one in as many pieces as it takes (the same digest).
inline constexpr std::size_t fileMd5ChunkSize = std::size_t{1} << 20;

// The digest of the file at `path` as 32 lowercase hexadecimal digits, or the empty text when the
// file cannot be opened or read, or when the library is not loaded. `path` may separate its parts
// with "/" or "\". Uses the holder's one context: one digest at a time (see md5Library()).
std::string fileMd5(Md5Library& library, std::string_view path);

// The same with the process-wide holder; loadMd5Library() must have returned true.
std::string fileMd5(std::string_view path);

// An MD5 text from outside (a manifest's "md5") in fileMd5's form: 32 hexadecimal digits of
// either case become lowercase; anything else is no digest and gives the empty text.
std::string md5TextOf(std::string_view text);

// Digests with a context and a read buffer (fileMd5ChunkSize bytes) of their own, through the
// library's entry points, which keep no state of their own: digesters on different threads run
// side by side. One thread at a time per digester. The library must stay loaded while it lives.
class FileDigester {
public:
    explicit FileDigester(const Md5Library& library);

    // As fileMd5(library, path).
    std::string digest(std::string_view path);

    // The digest of what is left of `file` from its current position to its end, or the empty
    // text when a read fails or the library is not loaded. Leaves the file open.
    std::string digest(std::FILE* file);

private:
    const Md5Library& library_;
    Md5Context context_{};
    std::unique_ptr<unsigned char[]> buffer_;
};

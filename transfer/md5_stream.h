#pragma once
// An MD5 digest of data that arrives piece by piece (a body being downloaded), so the data need
// not be read back from disk. Uses the loaded MD5 library's entry points with a context of its
// own, not the library's shared one, so it may run beside a whole-file digest.
//
// One thread at a time. Nothing throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "transfer/md5_library.h"

// Calls `feed` with the first `size` bytes of the file at `path`, in pieces of at most 1 MiB.
// False when the file cannot be read or holds fewer bytes; what was read has been fed then.
bool feedFilePrefix(std::string_view path, std::uint64_t size,
                    const std::function<void(const char*, std::size_t)>& feed);

class Md5Stream {
public:
    // `library` must be loaded and outlive the stream.
    explicit Md5Stream(Md5Library& library);

    void feed(const char* data, std::size_t size);

    // Feeds the first `size` bytes of the file at `path`. False when the file cannot be read or
    // holds fewer bytes; what was read has been fed then.
    bool feedFile(std::string_view path, std::uint64_t size);

    // The digest text of everything fed so far. Call once.
    std::string finish();

    // Bytes fed so far.
    std::uint64_t size() const { return size_; }

private:
    Md5Library& library_;
    Md5Context context_{};
    std::uint64_t size_ = 0;
};

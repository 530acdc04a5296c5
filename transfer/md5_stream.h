#pragma once
// An MD5 digest of data that arrives piece by piece (a body being downloaded), computed on a
// thread of its own so that digesting overlaps the arrival of the next pieces. Uses the loaded
// MD5 library's entry points with a context of its own, not the library's shared one.
//
// feed() and finish() are called from one thread (the producer); the object must not be shared
// further. Nothing throws.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfer/md5_library.h"

class Md5Stream {
public:
    // `library` must be loaded and outlive the stream.
    explicit Md5Stream(Md5Library& library);
    ~Md5Stream();  // waits for the digest thread
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;

    // Adds bytes; may wait while the digest thread is far behind (memory stays bounded).
    void feed(const char* data, std::size_t size);

    // Waits for every byte fed so far and returns the digest text. Call once.
    std::string finish();

    // Bytes fed so far.
    std::uint64_t size() const { return size_; }

private:
    void digestLoop();
    void handOver();

    Md5Library& library_;
    Md5Context context_{};
    std::uint64_t size_ = 0;
    std::vector<unsigned char> filling_;  // producer side, not yet handed over

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<unsigned char>> queue_;
    bool closed_ = false;
    std::thread worker_;  // started on the first full piece; small bodies never need it
};

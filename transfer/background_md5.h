#pragma once
// An MD5 digest of data that arrives piece by piece (a body being downloaded), computed on a
// thread of its own, so that the digest overlaps the work of the thread that feeds it (receiving
// and writing the body) instead of adding to it.
//
// The fed bytes are copied into a few fixed blocks; a full block goes to the digest thread, in
// the order fed. Memory stays within blockCount × blockSize. The blocks are digested one at a
// time, in order, by whichever thread is free: a feeder that finds every block taken, or that
// reaches finish(), digests the oldest itself when the digest thread is not at work on one (on a
// busy machine it may not get a processor for a while), and waits only for a block in progress.
// What is left in the last, unfilled block at finish() is digested on the feeding thread: a
// small body never wakes the digest thread at all.
//
// One object serves any number of digests, one after another, so a run of transfers starts its
// thread once. All calls come from one feeding thread at a time; the object owns its thread and
// ends it on destruction. Uses the loaded MD5 library's entry points with a context of its own.
// Where no thread can be started, every piece is digested on the feeding thread as it is fed.
// When asked at restart(), a SHA-256 (platform/sha256_stream.h) is computed in the same pass: each
// block goes through both digests while it is at hand, so nothing is read twice. Nothing throws.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sha256_stream.h"
#include "transfer/md5_library.h"
#include "transfer/md5_stream.h"

class BackgroundMd5 {
public:
    static constexpr std::size_t kDefaultBlockSize = std::size_t{64} << 10;
    static constexpr std::size_t kDefaultBlockCount = 16;

    // `library` must be loaded and outlive the object. A `blockSize` or `blockCount` of 0 counts
    // as 1.
    explicit BackgroundMd5(Md5Library& library, std::size_t blockSize = kDefaultBlockSize,
                           std::size_t blockCount = kDefaultBlockCount);
    ~BackgroundMd5();
    BackgroundMd5(const BackgroundMd5&) = delete;
    BackgroundMd5& operator=(const BackgroundMd5&) = delete;

    // Begins a new digest of nothing, with a SHA-256 beside the MD5 when `withSha256`. An
    // unfinished one is dropped: what it still had waiting is never digested.
    void restart(bool withSha256 = false);

    // Feeds the first `size` bytes of the file at `path`, on the calling thread. Only right after
    // restart(), before any feed(). False when the file cannot be read or holds fewer bytes; what
    // was read has been fed then.
    bool feedFile(std::string_view path, std::uint64_t size);

    // Copies `size` bytes in; returns once they are copied (the digest may follow later). Without a
    // restart() since the last finish(), the bytes are dropped.
    void feed(const char* data, std::size_t size);

    // Waits for everything fed since restart() and gives its MD5 text. Once per restart().
    std::string finish();

    // The SHA-256 text (64 lowercase hexadecimal digits) of the last finished digest; empty when
    // it was not asked for at its restart(), or before finish().
    const std::string& finishedSha256() const { return sha256Text_; }

private:
    struct Filled {
        std::size_t block;
        std::size_t size;
    };

    void digestBlocks();
    // With `lock` held on mutex_: digests the oldest block handed over, unless there is none or
    // the other thread is digesting one. True when it did.
    bool digestFront(std::unique_lock<std::mutex>& lock);
    // With `lock` held on mutex_: returns once every block handed over is digested, digesting
    // here each one the digest thread has not taken.
    void digestEverything(std::unique_lock<std::mutex>& lock);

    Md5Library& library_;
    const std::size_t blockSize_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    // The feeder's block being filled, or none; only the feeding thread touches these two.
    std::optional<std::size_t> filling_;
    std::size_t filled_ = 0;

    std::mutex mutex_;
    std::condition_variable work_;   // a block can be taken, or the thread is to end
    std::condition_variable space_;  // the digest thread let go of a block
    // Guarded by mutex_:
    std::vector<std::size_t> free_;
    std::deque<Filled> handedOver_;
    bool digesting_ = false;  // one of the threads digests a block (and uses stream_)
    bool ending_ = false;
    // The digests of one body, fed together.
    struct Streams {
        Md5Stream md5;
        std::optional<platform::Sha256Stream> sha256;
        void feed(const char* data, std::size_t size);
    };
    // Used by whichever thread digests a block, else by the feeding thread.
    std::optional<Streams> stream_;
    std::string sha256Text_;  // the feeding thread's

    std::thread thread_;  // last: it starts once everything above exists
};

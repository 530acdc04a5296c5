#include "transfer/md5_stream.h"

#include <algorithm>

namespace {

// Pieces handed to the digest thread, and how many may wait: at most a few MiB in flight.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;
constexpr std::size_t kMaxQueuedPieces = 4;

}  // namespace

Md5Stream::Md5Stream(Md5Library& library) : library_(library) {
    library_.md5Init(&context_);
    filling_.reserve(kPieceSize);
}

Md5Stream::~Md5Stream() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void Md5Stream::feed(const char* data, std::size_t size) {
    size_ += size;
    while (size > 0) {
        const std::size_t take = std::min(size, kPieceSize - filling_.size());
        filling_.insert(filling_.end(), data, data + take);
        data += take;
        size -= take;
        if (filling_.size() == kPieceSize) handOver();
    }
}

void Md5Stream::handOver() {
    if (!worker_.joinable()) worker_ = std::thread([this] { digestLoop(); });
    std::vector<unsigned char> piece;
    piece.reserve(kPieceSize);
    piece.swap(filling_);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kMaxQueuedPieces; });
    queue_.push_back(std::move(piece));
    lock.unlock();
    changed_.notify_all();
}

void Md5Stream::digestLoop() {
    for (;;) {
        std::vector<unsigned char> piece;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
            if (queue_.empty()) return;
            piece = std::move(queue_.front());
            queue_.pop_front();
        }
        changed_.notify_all();
        library_.md5Update(&context_, piece.data(), static_cast<std::uint32_t>(piece.size()));
    }
}

std::string Md5Stream::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    // The digest thread has ended, so the context is this thread's again.
    if (!filling_.empty()) {
        library_.md5Update(&context_, filling_.data(), static_cast<std::uint32_t>(filling_.size()));
        filling_.clear();
    }
    library_.md5Final(&context_);
    return md5DigestText(context_);
}

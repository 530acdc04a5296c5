#include "transfer/background_md5.h"

#include <algorithm>
#include <cstring>
#include <system_error>

BackgroundMd5::BackgroundMd5(Md5Library& library, std::size_t blockSize, std::size_t blockCount)
    : library_(library), blockSize_(std::max<std::size_t>(blockSize, 1)) {
    blockCount = std::max<std::size_t>(blockCount, 1);
    for (std::size_t i = 0; i < blockCount; ++i) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
        free_.push_back(i);
    }
    try {
        thread_ = std::thread([this] { digestBlocks(); });
    } catch (const std::system_error&) {
        // No thread to be had: every piece is digested as it is fed.
    }
}

BackgroundMd5::~BackgroundMd5() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void BackgroundMd5::waitUntilIdle(std::unique_lock<std::mutex>& lock) {
    space_.wait(lock, [this] { return handedOver_.empty() && !digesting_; });
}

void BackgroundMd5::restart() {
    std::unique_lock lock(mutex_);
    for (const Filled& dropped : handedOver_) free_.push_back(dropped.block);
    handedOver_.clear();
    waitUntilIdle(lock);
    if (filling_) free_.push_back(*filling_);
    filling_.reset();
    filled_ = 0;
    stream_.emplace(library_);
}

bool BackgroundMd5::feedFile(std::string_view path, std::uint64_t size) {
    // Nothing has been handed over since restart(): the digest thread does not touch the stream.
    return stream_ && stream_->feedFile(path, size);
}

void BackgroundMd5::feed(const char* data, std::size_t size) {
    if (!stream_) return;
    if (!thread_.joinable()) {
        stream_->feed(data, size);
        return;
    }
    while (size > 0) {
        if (!filling_) {
            std::unique_lock lock(mutex_);
            space_.wait(lock, [this] { return !free_.empty(); });
            filling_ = free_.back();
            free_.pop_back();
            filled_ = 0;
        }
        const std::size_t piece = std::min(size, blockSize_ - filled_);
        std::memcpy(blocks_[*filling_].get() + filled_, data, piece);
        filled_ += piece;
        data += piece;
        size -= piece;
        if (filled_ == blockSize_) {
            {
                const std::lock_guard lock(mutex_);
                handedOver_.push_back({*filling_, filled_});
            }
            work_.notify_one();
            filling_.reset();
        }
    }
}

std::string BackgroundMd5::finish() {
    if (!stream_) return {};
    {
        std::unique_lock lock(mutex_);
        waitUntilIdle(lock);
    }
    // The digest thread is idle and nothing waits: the unfilled block is quicker digested here than
    // handed over and waited for. It stays the feeder's, for the next digest.
    if (filling_) stream_->feed(blocks_[*filling_].get(), filled_);
    filled_ = 0;
    std::string text = stream_->finish();
    stream_.reset();
    return text;
}

void BackgroundMd5::digestBlocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return ending_ || !handedOver_.empty(); });
        if (ending_) return;
        const Filled next = handedOver_.front();
        handedOver_.pop_front();
        digesting_ = true;
        lock.unlock();
        stream_->feed(blocks_[next.block].get(), next.size);
        lock.lock();
        digesting_ = false;
        free_.push_back(next.block);
        // A feeder that outruns the digest would otherwise be woken for every single block; it
        // is woken once half of them are free again, or once all is done.
        if (handedOver_.empty() || free_.size() == (blocks_.size() + 1) / 2) space_.notify_one();
    }
}

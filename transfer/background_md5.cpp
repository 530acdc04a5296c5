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

bool BackgroundMd5::digestFront(std::unique_lock<std::mutex>& lock) {
    if (handedOver_.empty() || digesting_) return false;
    const Filled next = handedOver_.front();
    handedOver_.pop_front();
    digesting_ = true;
    lock.unlock();
    stream_->feed(blocks_[next.block].get(), next.size);
    lock.lock();
    digesting_ = false;
    free_.push_back(next.block);
    return true;
}

void BackgroundMd5::digestEverything(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (digestFront(lock)) {
            work_.notify_one();  // the digest thread may have been waiting for its turn
            continue;
        }
        if (handedOver_.empty() && !digesting_) return;
        space_.wait(lock);
    }
}

void BackgroundMd5::Streams::feed(const char* data, std::size_t size) {
    md5.feed(data, size);
    if (sha256) sha256->feed(data, size);
}

void BackgroundMd5::restart(bool withSha256) {
    std::unique_lock lock(mutex_);
    for (const Filled& dropped : handedOver_) free_.push_back(dropped.block);
    handedOver_.clear();
    space_.wait(lock, [this] { return !digesting_; });
    if (filling_) free_.push_back(*filling_);
    filling_.reset();
    filled_ = 0;
    stream_.emplace(Streams{Md5Stream(library_), std::nullopt});
    if (withSha256) stream_->sha256.emplace();
    sha256Text_.clear();
}

bool BackgroundMd5::feedFile(std::string_view path, std::uint64_t size) {
    // Nothing has been handed over since restart(): the digest thread does not touch the stream.
    return stream_ && feedFilePrefix(path, size, [this](const char* data, std::size_t n) {
               stream_->feed(data, n);
           });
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
            // Every block is taken. When the digest thread is not at work (it has not been given
            // a processor yet), the oldest block is digested here rather than waited for.
            while (free_.empty()) {
                if (digestFront(lock)) {
                    work_.notify_one();
                } else {
                    space_.wait(lock);
                }
            }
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
        // What the digest thread has not started on yet is digested here, in order, rather than
        // waited for.
        std::unique_lock lock(mutex_);
        digestEverything(lock);
    }
    // Nothing is handed over or being digested: the unfilled block goes last, digested here. It
    // stays the feeder's, for the next digest.
    if (filling_) stream_->feed(blocks_[*filling_].get(), filled_);
    filled_ = 0;
    std::string text = stream_->md5.finish();
    if (stream_->sha256) sha256Text_ = stream_->sha256->finish();
    stream_.reset();
    return text;
}

void BackgroundMd5::digestBlocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return ending_ || (!handedOver_.empty() && !digesting_); });
        if (ending_) return;
        digestFront(lock);
        // The lock is held from here to the next block taken, so the feeder never finds the
        // queue idle while this thread is at work. A feeder waiting for a free block is woken
        // once half of them are free, not for every one; one waiting for the end, at the end.
        if (handedOver_.empty() || free_.size() == (blocks_.size() + 1) / 2) space_.notify_one();
    }
}

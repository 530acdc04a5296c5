#include "update/download_scheduler.h"

#include "transfer/game_folder.h"
#include "update/download_progress.h"

DownloadScheduler::DownloadScheduler(UpdateState& state, std::size_t workers)
    : state_(state), taken_(state.downloadList.size()), underWay_(workers) {
    keys_.reserve(state.downloadList.size());
    for (const DownloadEntry& entry : state.downloadList) keys_.push_back(gameFileKey(entry.path));
}

DownloadEntry* DownloadScheduler::take(std::size_t worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return nullptr;
        bool waitsForAFile = false;
        for (std::size_t i = next_; i < taken_.size(); ++i) {
            if (taken_[i]) continue;
            DownloadEntry& entry = state_.downloadList[i];
            if (entry.state != DownloadState::Pending) {
                taken_[i] = true;
                continue;
            }
            if (busy_.count(keys_[i]) != 0) {
                waitsForAFile = true;
                continue;
            }
            taken_[i] = true;
            busy_.insert(keys_[i]);
            entry.state = DownloadState::InProgress;
            underWay_[worker] = Share{&keys_[i], 0, 0};
            while (next_ < taken_.size() && taken_[next_]) ++next_;
            return &entry;
        }
        if (!waitsForAFile) return nullptr;
        changed_.wait(lock);
    }
}

void DownloadScheduler::finish(std::size_t worker, DownloadEntry& entry, bool fetched) {
    std::lock_guard lock(mutex_);
    busy_.erase(*underWay_[worker].key);
    underWay_[worker] = {};
    if (fetched) {
        ++state_.doneCount;
        entry.state = DownloadState::Done;
    } else {
        failed_ = true;
        stopping_ = true;
    }
    changed_.notify_all();
}

void DownloadScheduler::report(std::size_t worker, std::uint64_t received, std::uint64_t expected) {
    std::lock_guard lock(mutex_);
    Share& share = underWay_[worker];
    share.received = received;
    share.expected = expected;
    std::vector<FileProgress> files;
    for (const Share& s : underWay_) {
        if (s.key != nullptr) files.push_back({s.received, s.expected});
    }
    // Under the lock, so the texts are shown in the order they were made.
    setStatus(state_, kDownloadingTip,
              progressTextOfMany(state_.totalCount, state_.doneCount, files));
}

bool DownloadScheduler::pause(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, pause, [this] { return stopping_.load(); });
    return !stopping_;
}

bool DownloadScheduler::failed() {
    std::lock_guard lock(mutex_);
    return failed_;
}

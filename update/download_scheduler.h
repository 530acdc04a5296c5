#pragma once
// Who fetches what when the download phase fetches several files at once. Each fetching thread
// takes the next pending entry in list order, except one that names the same file as an entry
// under way (the same path however written, letter case aside: the two would share a partial
// file), which waits for it. A lasting failure of one entry stops the others: no new entry is
// taken, transfers under way break off at their next piece, and pauses before a retry end at
// once. The progress of every file under way makes one percentage, shown in order.
//
// Threads: every operation may be called from the fetching threads at once; the scheduler
// writes the entry states and `doneCount` of the state under its lock, and calls the state's
// status event under it too.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "update/update_state.h"

class DownloadScheduler {
public:
    // For `workers` threads working off `state.downloadList`.
    DownloadScheduler(UpdateState& state, std::size_t workers);

    // The next entry to fetch, set InProgress, or null when none is left or the phase is to end.
    // Waits while the only entries left name files under way.
    DownloadEntry* take(std::size_t worker);

    // The worker's entry has been fetched (and put in place), or failed for good.
    void finish(std::size_t worker, DownloadEntry& entry, bool fetched);

    // Progress of the worker's file; sets the status from every file under way.
    void report(std::size_t worker, std::uint64_t received, std::uint64_t expected);

    // True once the phase is to end without the files under way. Cheap; asked for every piece.
    bool stopping() const { return stopping_; }

    // Waits `pause`; false (at once) when the phase is to end meanwhile.
    bool pause(std::chrono::milliseconds pause);

    // True when an entry failed for good.
    bool failed();

private:
    struct Share {
        const std::string* key = nullptr;  // the file under way, or none
        std::uint64_t received = 0;
        std::uint64_t expected = 0;
    };

    UpdateState& state_;
    std::vector<std::string> keys_;  // per entry of the list
    std::mutex mutex_;
    std::condition_variable changed_;  // an entry finished, or the phase is to end
    // Guarded by mutex_ (stopping_ is also read without it, to break off a transfer):
    std::vector<bool> taken_;
    std::size_t next_ = 0;  // no entry before it is left to take
    std::set<std::string> busy_;
    std::vector<Share> underWay_;  // per worker
    bool failed_ = false;
    std::atomic<bool> stopping_{false};
};

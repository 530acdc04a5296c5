// Timers on the system's timer queues. Deleting a timer does not wait for its ticks: the tick
// function's record is freed by a one-shot wait on the deletion's completion event, which the
// system signals once the last tick of that timer has returned.

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/timer.h"

namespace platform {
namespace {

struct TimerRecord {
    TimerCallback tick;
    HANDLE timer = nullptr;
};

struct QueueRecord {
    HANDLE queue = nullptr;
    std::mutex mutex;
    std::map<std::uint64_t, std::unique_ptr<TimerRecord>> timers;
    std::uint64_t nextId = 1;
};

VOID CALLBACK runTick(PVOID parameter, BOOLEAN) { static_cast<TimerRecord*>(parameter)->tick(); }

struct Release {
    TimerRecord* record;
    HANDLE done;
    HANDLE wait = nullptr;
};

VOID CALLBACK releaseRecord(PVOID parameter, BOOLEAN) {
    auto* release = static_cast<Release*>(parameter);
    // Set before the deletion that signals the event. UnregisterWait, unlike the Ex form, does
    // not wait for this very callback.
    ::UnregisterWait(release->wait);
    ::CloseHandle(release->done);
    delete release->record;
    delete release;
}

// Stops the timer and frees its record once its last tick has returned, without waiting here.
void deleteWithoutWaiting(HANDLE queue, std::unique_ptr<TimerRecord> record) {
    const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) {
        ::DeleteTimerQueueTimer(queue, record->timer, nullptr);
        record.release();  // a tick may still run: keeping it is the only safe choice
        return;
    }
    auto* release = new Release{record.get(), done};
    HANDLE wait = nullptr;
    if (!::RegisterWaitForSingleObject(&wait, done, releaseRecord, release, INFINITE, WT_EXECUTEONLYONCE)) {
        delete release;
        ::DeleteTimerQueueTimer(queue, record->timer, nullptr);
        ::CloseHandle(done);
        record.release();
        return;
    }
    record.release();
    release->wait = wait;
    // ERROR_IO_PENDING means ticks are still under way: the event is set when they have ended.
    if (!::DeleteTimerQueueTimer(queue, release->record->timer, done) && ::GetLastError() != ERROR_IO_PENDING) {
        ::SetEvent(done);
    }
}

QueueRecord* queueOf(std::uint64_t id) { return reinterpret_cast<QueueRecord*>(static_cast<std::uintptr_t>(id)); }

}  // namespace

TimerQueue::TimerQueue() {
    auto record = std::make_unique<QueueRecord>();
    record->queue = ::CreateTimerQueue();
    if (record->queue == nullptr) {
        error_ = static_cast<int>(::GetLastError());
        return;
    }
    id_ = reinterpret_cast<std::uintptr_t>(record.release());
}

TimerQueue::~TimerQueue() {
    QueueRecord* record = queueOf(id_);
    if (record == nullptr) return;
    {
        std::lock_guard lock(record->mutex);
        for (auto& [id, timer] : record->timers) deleteWithoutWaiting(record->queue, std::move(timer));
        record->timers.clear();
    }
    ::DeleteTimerQueueEx(record->queue, nullptr);
    delete record;
}

std::uint64_t TimerQueue::createTimer(TimerCallback tick, std::uint32_t dueMs, std::uint32_t periodMs, int* error) {
    QueueRecord* queue = queueOf(id_);
    if (queue == nullptr || !tick) {
        if (error != nullptr) *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    auto record = std::make_unique<TimerRecord>();
    record->tick = std::move(tick);
    std::lock_guard lock(queue->mutex);
    // Created under the lock, so a tick that deletes its own timer finds it in the map.
    if (!::CreateTimerQueueTimer(&record->timer, queue->queue, runTick, record.get(), dueMs, periodMs,
                                 WT_EXECUTEDEFAULT)) {
        if (error != nullptr) *error = static_cast<int>(::GetLastError());
        return 0;
    }
    const std::uint64_t id = queue->nextId++;
    queue->timers.emplace(id, std::move(record));
    return id;
}

bool TimerQueue::deleteTimer(std::uint64_t timer) {
    QueueRecord* queue = queueOf(id_);
    if (queue == nullptr) return false;
    std::lock_guard lock(queue->mutex);
    const auto it = queue->timers.find(timer);
    if (it == queue->timers.end()) return false;
    deleteWithoutWaiting(queue->queue, std::move(it->second));
    queue->timers.erase(it);
    return true;
}

}  // namespace platform

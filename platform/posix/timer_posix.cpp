// The timer service: one scheduler thread hands due ticks to a pool of worker threads, which grows
// while every worker is busy (so ticks overlap instead of queueing behind a slow one). The
// service is process-wide and never destroyed: ticks may still run while the process exits.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/timer.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

class TimerService {
public:
    std::uint64_t newQueue() {
        std::lock_guard lock(mutex_);
        return nextId_++;
    }

    std::uint64_t create(std::uint64_t queue, TimerCallback tick, std::uint32_t dueMs, std::uint32_t periodMs, int* error) {
        std::lock_guard lock(mutex_);
        if (!schedulerStarted_) {
            try {
                std::thread([this] { schedule(); }).detach();
            } catch (const std::system_error& e) {
                if (error != nullptr) *error = e.code().value();
                return 0;
            }
            schedulerStarted_ = true;
        }
        const std::uint64_t id = nextId_++;
        timers_[id] = Timer{queue, std::make_shared<Tick>(Tick{std::move(tick), false}),
                            Clock::now() + std::chrono::milliseconds(dueMs), std::chrono::milliseconds(periodMs)};
        scheduleChanged_.notify_one();
        return id;
    }

    bool remove(std::uint64_t queue, std::uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end() || it->second.queue != queue) return false;
        it->second.tick->cancelled = true;
        timers_.erase(it);
        return true;
    }

    void removeQueue(std::uint64_t queue) {
        std::lock_guard lock(mutex_);
        std::erase_if(timers_, [queue](const auto& entry) {
            if (entry.second.queue != queue) return false;
            entry.second.tick->cancelled = true;
            return true;
        });
    }

private:
    struct Tick {
        TimerCallback function;
        bool cancelled;  // guarded by mutex_; a queued tick of a deleted timer does not start
    };
    struct Timer {
        std::uint64_t queue;
        std::shared_ptr<Tick> tick;
        Clock::time_point due;
        Clock::duration period;
    };

    void schedule() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto now = Clock::now();
            auto next = Clock::time_point::max();
            for (auto it = timers_.begin(); it != timers_.end();) {
                Timer& t = it->second;
                if (t.due <= now) {
                    tasks_.push_back(t.tick);
                    if (t.period == Clock::duration::zero()) {
                        it = timers_.erase(it);
                        continue;
                    }
                    // A late scheduler does not make up for missed ticks with a burst.
                    t.due = std::max(t.due + t.period, now);
                }
                next = std::min(next, t.due);
                ++it;
            }
            dispatch();
            if (next == Clock::time_point::max()) {
                scheduleChanged_.wait(lock);
            } else {
                scheduleChanged_.wait_until(lock, next);
            }
        }
    }

    // Called with the lock held: wakes or adds workers for the queued ticks.
    void dispatch() {
        while (tasks_.size() > idleWorkers_ + startingWorkers_) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                break;  // the ticks wait for a worker that is already there
            }
            ++startingWorkers_;
        }
        if (!tasks_.empty()) workAvailable_.notify_all();
    }

    void work() {
        std::unique_lock lock(mutex_);
        --startingWorkers_;
        for (;;) {
            ++idleWorkers_;
            workAvailable_.wait(lock, [this] { return !tasks_.empty(); });
            --idleWorkers_;
            std::shared_ptr<Tick> tick = std::move(tasks_.front());
            tasks_.pop_front();
            if (tick->cancelled) continue;
            lock.unlock();
            if (tick->function) tick->function();
            tick.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable scheduleChanged_;
    std::condition_variable workAvailable_;
    std::map<std::uint64_t, Timer> timers_;
    std::deque<std::shared_ptr<Tick>> tasks_;
    std::size_t idleWorkers_ = 0;
    std::size_t startingWorkers_ = 0;
    bool schedulerStarted_ = false;
    std::uint64_t nextId_ = 1;
};

TimerService& service() {
    static TimerService* s = new TimerService;  // never destroyed: pool threads outlive main
    return *s;
}

}  // namespace

TimerQueue::TimerQueue() : id_(service().newQueue()) {}

TimerQueue::~TimerQueue() {
    if (id_ != 0) service().removeQueue(id_);
}

std::uint64_t TimerQueue::createTimer(TimerCallback tick, std::uint32_t dueMs, std::uint32_t periodMs, int* error) {
    if (id_ == 0) {
        if (error != nullptr) *error = EINVAL;
        return 0;
    }
    return service().create(id_, std::move(tick), dueMs, periodMs, error);
}

bool TimerQueue::deleteTimer(std::uint64_t timer) { return id_ != 0 && service().remove(id_, timer); }

}  // namespace platform

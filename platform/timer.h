#pragma once
// Timers on a pool of threads, as the system's timer queues provide them. A timer first ticks
// after its due time and then every period (period 0: once). Each tick runs on a pool thread;
// ticks of one timer overlap when a tick lasts longer than the period. Deleting a timer, or its
// queue, does not wait for ticks in progress: they run to their end, and the tick function stays
// alive until the last of them returns. Every call is safe from any thread, a tick included.
// Nothing here throws.

#include <cstdint>
#include <functional>

namespace platform {

using TimerCallback = std::function<void()>;

class TimerQueue {
public:
    TimerQueue();   // check valid(); error() tells why it could not be made
    ~TimerQueue();  // deletes the queue's timers, without waiting
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;
    TimerQueue(TimerQueue&& other) noexcept;
    TimerQueue& operator=(TimerQueue&& other) noexcept;

    bool valid() const { return id_ != 0; }
    int error() const { return error_; }

    // Starts a timer in this queue. Its id (never 0), or 0 when it could not be started, with
    // the platform's error code in *error when given.
    std::uint64_t createTimer(TimerCallback tick, std::uint32_t dueMs, std::uint32_t periodMs, int* error = nullptr);

    // Stops a timer of this queue: no tick is started for it any more; ticks already under way
    // run on. False when the queue has no such timer.
    bool deleteTimer(std::uint64_t timer);

private:
    std::uint64_t id_ = 0;
    int error_ = 0;
};

}  // namespace platform

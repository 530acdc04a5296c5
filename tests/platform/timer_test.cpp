/*
 * Runs TimerQueue against the real steady clock and checks when ticks start, which thread runs
 * them and what stops them. Callbacks report through atomics that the test body polls with
 * eventually, so a slow machine lengthens a wait instead of failing it. Fixed sleeps appear where
 * a test must show that nothing more happens, with time for ticks already under way to finish
 * first.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Lets ticks block until the test opens it.
class Gate {
public:
    // The predicate lets a tick that arrives after open() pass at once, and sends a spurious
    // wakeup back to waiting.
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Tests the condition before the clock, so one that already holds succeeds whatever the limit.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 3000ms) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(Timer, TicksAfterTheDueTimeThenEveryPeriodOnAPoolThread) {
    platform::TimerQueue queue;
    ASSERT_TRUE(queue.valid());
    std::atomic<int> ticks{0};
    std::atomic<bool> onOtherThread{true};
    std::atomic<Clock::rep> firstTick{0};
    const auto testThread = std::this_thread::get_id();
    const auto start = Clock::now();
    const auto timer = queue.createTimer(
        [&] {
            // fetch_add returns the count before the increment, so just the first tick sees 0 and
            // later ones cannot overwrite its time.
            if (ticks.fetch_add(1) == 0) firstTick = (Clock::now() - start).count();
            if (std::this_thread::get_id() == testThread) onOtherThread = false;
        },
        100, 20);
    ASSERT_NE(timer, 0u);
    ASSERT_TRUE(eventually([&] { return ticks >= 5; }));
    // firstTick holds a bare clock count, which Clock::duration gives its unit back; 95 rather
    // than 100 ms tolerates a slightly early tick.
    EXPECT_GE(Clock::duration(firstTick.load()), 95ms);
    EXPECT_TRUE(onOtherThread);

    platform::TimerQueue once;
    std::atomic<int> onceTicks{0};
    ASSERT_NE(once.createTimer([&] { ++onceTicks; }, 0, 0), 0u);
    ASSERT_TRUE(eventually([&] { return onceTicks == 1; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(onceTicks, 1);
}

TEST(Timer, SlowTicksOverlapAndDeletingDoesNotWaitForThem) {
    platform::TimerQueue queue;
    Gate gate;
    std::atomic<int> started{0};
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    const auto timer = queue.createTimer(
        [&] {
            ++started;
            const int now = ++running;
            int seen = mostAtOnce.load();
            // A failed exchange reloads seen: with now 3 and seen 2, another tick storing 4 makes
            // seen 4 and ends the loop.
            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
            }
            gate.pass();
            --running;
        },
        0, 10);
    ASSERT_TRUE(eventually([&] { return mostAtOnce >= 3; }));

    const auto before = Clock::now();
    EXPECT_TRUE(queue.deleteTimer(timer));
    // The ticks stay blocked until the gate opens: deleting must not wait for them.
    EXPECT_LT(Clock::now() - before, 2s);
    EXPECT_FALSE(queue.deleteTimer(timer));
    std::this_thread::sleep_for(200ms);  // a tick handed to a worker just before may still begin
    const int startedAtDelete = started;
    // Callbacks still blocked here prove that the delete returned without them.
    EXPECT_GT(running, 0);
    gate.open();
    ASSERT_TRUE(eventually([&] { return running == 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(started, startedAtDelete);  // nothing started after the delete
}

TEST(Timer, DestroyingTheQueueStopsItsTimers) {
    // Declared outside the queue's scope because a tick may still write to it after the queue is
    // gone.
    std::atomic<int> ticks{0};
    {
        platform::TimerQueue queue;
        ASSERT_NE(queue.createTimer([&] { ++ticks; }, 0, 5), 0u);
        ASSERT_TRUE(eventually([&] { return ticks >= 2; }));
    }
    std::this_thread::sleep_for(200ms);  // a tick under way may still end
    const int after = ticks;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks, after);
}

TEST(Timer, AMovedQueueKeepsItsTimersAndTheQueueItReplacedStops) {
    std::atomic<int> kept{0};
    std::atomic<int> replaced{0};
    platform::TimerQueue queue;
    platform::TimerQueue other;
    const std::uint64_t timer = queue.createTimer([&] { ++kept; }, 0, 5);
    ASSERT_NE(timer, 0u);
    ASSERT_NE(other.createTimer([&] { ++replaced; }, 0, 5), 0u);
    ASSERT_TRUE(eventually([&] { return replaced >= 2; }));
    other = std::move(queue);
    EXPECT_FALSE(queue.valid());
    std::this_thread::sleep_for(200ms);  // a tick under way may still end
    const int replacedAfter = replaced;
    const int keptBefore = kept;
    EXPECT_TRUE(eventually([&] { return kept >= keptBefore + 2; }));
    EXPECT_EQ(replaced, replacedAfter);
    // The id came from queue, yet it must delete the timer through other, which now owns it.
    EXPECT_TRUE(other.deleteTimer(timer));
}

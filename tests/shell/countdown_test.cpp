/*
 * Calls Countdown::tick() directly, without a timer, and checks both what it hands to the callback
 * and the step it returns. One test ticks from a single thread, the other from eight at once; both
 * expect 5 to 100 in steps of five and a single StartLogin.
 */
#include "shell/countdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

TEST(Countdown, ShowsFiveToHundredThenStartsTheLoginOnce) {
    Countdown countdown;
    std::vector<int> shown;
    std::vector<Countdown::Step> steps;
    for (int tick = 0; tick < 25; ++tick) {
        steps.push_back(countdown.tick([&](int percent) { shown.push_back(percent); }));
    }
    std::vector<int> expected;
    for (int p = 5; p <= 100; p += 5) expected.push_back(p);
    EXPECT_EQ(shown, expected);
    ASSERT_EQ(steps.size(), 25u);
    for (int tick = 0; tick < 20; ++tick) EXPECT_EQ(steps[tick], Countdown::Step::Shown) << tick;
    EXPECT_EQ(steps[20], Countdown::Step::StartLogin);  // the 21st tick
    for (int tick = 21; tick < 25; ++tick) EXPECT_EQ(steps[tick], Countdown::Step::Nothing) << tick;
}

TEST(Countdown, OverlappingTicksStepByFiveInOrderAndStartTheLoginOnce) {
    Countdown countdown;
    std::mutex mutex;
    std::vector<int> shown;
    std::atomic<int> logins{0};
    // Holds the early threads back until all eight exist, so that their ticks overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> ticks;
    for (int t = 0; t < 8; ++t) {
        ticks.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 10; ++i) {
                const Countdown::Step step = countdown.tick([&](int percent) {
                    // The lock keeps the vector whole but does not order the calls: the ascending
                    // order checked below has to come from tick() itself.
                    std::lock_guard lock(mutex);
                    shown.push_back(percent);
                });
                if (step == Countdown::Step::StartLogin) ++logins;
            }
        });
    }
    go = true;
    for (std::thread& t : ticks) t.join();
    std::vector<int> expected;
    for (int p = 5; p <= 100; p += 5) expected.push_back(p);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(logins.load(), 1);
    EXPECT_EQ(countdown.percent(), 100);
}

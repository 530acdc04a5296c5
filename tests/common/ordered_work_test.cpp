/*
 * Runs runInOrder over a table of item, worker and window counts. The work callback leaves a value
 * in a ring of slots, the delivery callback checks and empties that slot, and atomics collect what
 * the workers observe. The totals are judged only after runInOrder has returned.
 */
#include "common/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Every index is worked on once and delivered once, in order, after its work and with what the
// work wrote; a worker never runs two items at once; no more than `window` items are out at once.
TEST(RunInOrder, DeliversInOrderWithinTheWindow) {
    struct Case {
        std::size_t count;
        unsigned workers;
        std::size_t window;
    };
    for (const Case c : {Case{0, 3, 4}, Case{1, 3, 4}, Case{50, 1, 4}, Case{500, 2, 1},
                         Case{500, 3, 8}, Case{2000, 4, 64}, Case{7, 8, 3}}) {
        SCOPED_TRACE(testing::Message()
                     << c.count << " items, " << c.workers << " workers, window " << c.window);
        const std::size_t slots = c.window == 0 ? 1 : c.window;
        std::vector<std::size_t> results(slots, SIZE_MAX);
        std::vector<std::size_t> delivered;
        std::atomic<int> worked{0};
        std::atomic<std::size_t> out{0}, mostOut{0};
        const auto busy = std::make_unique<std::atomic<bool>[]>(c.workers == 0 ? 1 : c.workers);
        std::atomic<bool> overlap{false}, badWorker{false};
        runInOrder(
            c.count, c.workers, c.window,
            [&](unsigned worker, std::size_t index) {
                // Such a number would index past the end of busy; the item then stays uncounted in
                // worked.
                if (worker >= std::max(c.workers, 1u)) {
                    badWorker = true;
                    return;
                }
                if (busy[worker].exchange(true)) overlap = true;
                const std::size_t now = ++out;
                // Raises mostOut to now unless another worker has already stored as much; a failed
                // exchange reloads seen.
                std::size_t seen = mostOut.load();
                while (now > seen && !mostOut.compare_exchange_weak(seen, now)) {
                }
                // Uneven work, so later items often finish first.
                if (index % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                // Written without a lock, so the slot must be free by now: with window 4, index 5
                // writes 15 into slot 1, which index 1 must have left.
                results[index % slots] = index * 3;
                ++worked;
                busy[worker] = false;
            },
            [&](std::size_t index) {
                delivered.push_back(index);
                EXPECT_EQ(results[index % slots], index * 3) << index;
                // Emptied so that a second delivery, or one ahead of its work, fails the check
                // above.
                results[index % slots] = SIZE_MAX;
                --out;
            });
        EXPECT_EQ(worked.load(), static_cast<int>(c.count));
        ASSERT_EQ(delivered.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(delivered[i], i);
        EXPECT_LE(mostOut.load(), slots);
        EXPECT_FALSE(overlap.load());
        EXPECT_FALSE(badWorker.load());
    }
}

}  // namespace

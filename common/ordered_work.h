#pragma once
// Work on a few threads whose results are taken up one by one in a fixed order, as if the work
// had been done in that order on one thread.

#include <cstddef>
#include <functional>

// Runs work(worker, index) for every index in [0, count) and deliver(index) for every index, in
// increasing order of index, on the calling thread; deliver(index) starts only after
// work(…, index) has returned, and everything work(…, index) wrote is visible to it.
//
// With `workers` of 1 (or 0), or fewer than two indices, everything runs on the calling thread:
// work(0, i), deliver(i), index after index. Otherwise `workers` threads of its own call work,
// `worker` naming the thread (0 .. workers-1) so the caller can keep state per thread; no two calls
// with the same `worker` overlap. Indices are handed out in increasing order, and at most `window`
// (at least 1) are handed out and not yet delivered, so the caller may keep results in `window`
// slots (index % window).
//
// Returns when every index is delivered and the threads are gone. Neither function may throw.
void runInOrder(std::size_t count, unsigned workers, std::size_t window,
                const std::function<void(unsigned worker, std::size_t index)>& work,
                const std::function<void(std::size_t index)>& deliver);

#include "common/ordered_work.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

void runInOrder(std::size_t count, unsigned workers, std::size_t window,
                const std::function<void(unsigned worker, std::size_t index)>& work,
                const std::function<void(std::size_t index)>& deliver) {
    if (workers <= 1 || count <= 1) {
        for (std::size_t index = 0; index < count; ++index) {
            work(0, index);
            deliver(index);
        }
        return;
    }
    window = std::max<std::size_t>(window, 1);

    // The deliverer sleeps until a run of half a window (or the rest) is finished, not for every
    // index: with many small items, a wake-up per item would cost more than the items.
    const std::size_t batch = std::max<std::size_t>(window / 2, 1);

    std::mutex mutex;
    std::condition_variable handedBack;  // a run the deliverer waits for is finished
    std::condition_variable roomMade;    // the window moved on
    std::size_t next = 0;                // next index to hand out
    std::size_t delivered = 0;           // indices below this are delivered
    std::size_t finished = 0;            // indices below this are finished (finished >= delivered)
    std::size_t wanted = 0;              // the deliverer sleeps until finished reaches this
    std::vector<bool> done(window);      // per slot: work finished, not yet delivered
    bool delivererWaits = false;
    unsigned workersWaiting = 0;

    auto runWorker = [&](unsigned worker) {
        std::unique_lock lock(mutex);
        for (;;) {
            while (next < count && next - delivered >= window) {
                ++workersWaiting;
                roomMade.wait(lock);
                --workersWaiting;
            }
            if (next >= count) return;
            const std::size_t index = next++;
            lock.unlock();
            work(worker, index);
            lock.lock();
            done[index % window] = true;
            while (finished < next && done[finished % window]) ++finished;
            if (delivererWaits && finished >= wanted) handedBack.notify_one();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (unsigned worker = 0; worker < workers; ++worker) threads.emplace_back(runWorker, worker);

    std::unique_lock lock(mutex);
    while (delivered < count) {
        wanted = std::min(count, delivered + batch);
        while (finished < wanted) {
            delivererWaits = true;
            handedBack.wait(lock);
            delivererWaits = false;
        }
        // Deliver the finished run without the lock; its slots stay taken until the window
        // moves, so no worker reuses them meanwhile.
        const std::size_t end = finished;
        lock.unlock();
        for (std::size_t index = delivered; index < end; ++index) deliver(index);
        lock.lock();
        for (std::size_t index = delivered; index < end; ++index) done[index % window] = false;
        delivered = end;
        if (workersWaiting > 0) roomMade.notify_all();
    }
    lock.unlock();
    for (std::thread& thread : threads) thread.join();
}

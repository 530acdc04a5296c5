#include "platform/posix/named_waits_posix.h"

#include <time.h>

#include <algorithm>
#include <optional>

namespace platform::named_detail {

constexpr std::int64_t kReapIntervalMs = 50;

std::int64_t nowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

bool isOwner(const ObjectEntry& e, const ProcessIdentity& me, std::int32_t tid) {
    return e.ownerProcess == me.process + 1 && e.ownerGeneration == me.generation && e.ownerTid == tid;
}

bool satisfiable(const ObjectEntry& e, const ProcessIdentity& me, std::int32_t tid) {
    if (e.kind == KindEvent) return e.signalled != 0;
    return e.ownerProcess == 0 || isOwner(e, me, tid);
}

// A mutex that holds a waiter up: its owner may have ended. True when it was freed.
bool freeIfOwnerGone(Table& t, ObjectEntry& e, const ProcessIdentity& me) {
    const std::uint32_t process = e.ownerProcess - 1;
    const bool ownProcess = process == me.process && e.ownerGeneration == me.generation;
    if (!ownProcess && processGone(t, process, e.ownerGeneration)) {
        if (process < kMaxProcesses && t.processes[process].generation == e.ownerGeneration) {
            reapProcess(t, process);
        } else {
            abandon(e);
        }
        return true;
    }
    if (threadGone(e.ownerPid, e.ownerTid)) {
        abandon(e);
        return true;
    }
    return false;
}

WaitResult waitHandles(const std::uint64_t* handles, std::size_t count, std::uint32_t timeoutMs) {
    if (count == 0 || count > kMaxWaitObjects) return WaitResult::Failed;
    for (std::size_t i = 0; i < count; ++i) {
        if (handles[i] == 0) return WaitResult::Failed;
        for (std::size_t j = 0; j < i; ++j) {
            if (handles[j] == handles[i]) return WaitResult::Failed;
        }
    }
    Table* t = table();
    if (t == nullptr) return WaitResult::Failed;
    const ProcessIdentity me = self(*t);
    if (me.generation == 0) return WaitResult::Failed;
    const std::int32_t tid = selfTid();
    // Counted from the first look that finds the objects busy: a wait that succeeds at once, as
    // most do, reads no clock.
    std::int64_t deadline = -1;
    bool timedOut = false;  // the last sleep ran its full length
    for (;;) {
        std::uint32_t seen = 0;
        bool changed = false;
        bool retry = false;
        std::optional<WaitResult> result;
        {
            TableLock lock(t);
            // Ended holders signal nobody: a sleep that ran out is the time to look for them.
            if (timedOut) changed = reap(*t, me);
            ObjectEntry* entries[kMaxWaitObjects];
            bool ready = true;
            for (std::size_t i = 0; i < count && !result; ++i) {
                entries[i] = entryOf(*t, handles[i]);
                if (entries[i] == nullptr || (entries[i]->kind != KindMutex && entries[i]->kind != KindEvent)) {
                    result = WaitResult::Failed;
                } else if (!satisfiable(*entries[i], me, tid)) {
                    ready = false;
                    if (entries[i]->kind == KindMutex && freeIfOwnerGone(*t, *entries[i], me)) retry = changed = true;
                }
            }
            if (!result && ready) {
                bool abandoned = false;
                for (std::size_t i = 0; i < count; ++i) {
                    ObjectEntry& e = *entries[i];
                    if (e.kind == KindEvent) {
                        if (e.manualReset == 0) e.signalled = 0;
                    } else if (e.ownerProcess == 0) {
                        e.ownerProcess = me.process + 1;
                        e.ownerGeneration = me.generation;
                        e.ownerPid = me.pid;
                        e.ownerTid = tid;
                        e.recursion = 1;
                        abandoned = abandoned || e.abandoned != 0;
                        e.abandoned = 0;
                    } else {
                        ++e.recursion;
                    }
                }
                result = abandoned ? WaitResult::Abandoned : WaitResult::Signalled;
            }
            seen = t->changes.load(std::memory_order_acquire);
        }
        if (changed) wakeWaiters(*t);
        if (result) return *result;
        if (retry) continue;
        const std::int64_t now = nowMs();
        if (deadline < 0) deadline = timeoutMs == kWaitForever ? INT64_MAX : now + timeoutMs;
        if (now >= deadline) return WaitResult::TimedOut;
        // Waking regularly lets this waiter reap holders that crashed, which signal nobody.
        const std::int64_t sleep = std::min(deadline - now, kReapIntervalMs);
        waitForChange(*t, seen, sleep);
        timedOut = nowMs() - now >= sleep;
    }
}

}  // namespace platform::named_detail

#include "platform/posix/named_liveness_posix.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/posix/fork_count_posix.h"
#include "platform/process.h"

namespace platform::named_detail {

std::int32_t selfTid() { return static_cast<std::int32_t>(currentThreadId()); }

bool threadGone(std::int32_t pid, std::int32_t tid) {
    return ::syscall(SYS_tgkill, pid, tid, 0) != 0 && errno == ESRCH;
}

void abandon(ObjectEntry& e) {
    e.ownerProcess = 0;
    e.ownerGeneration = 0;
    e.ownerPid = 0;
    e.ownerTid = 0;
    e.recursion = 0;
    e.abandoned = 1;
}

// True only with proof that the process of an entry has ended: its keeper's mutex has an owner
// that died, or none at all. Another error proves nothing.
bool processGone(Table& t, std::uint32_t process, std::uint64_t generation) {
    if (process >= kMaxProcesses) return true;
    ProcessEntry& p = t.processes[process];
    if (p.generation != generation) return true;  // reaped already
    const int rc = pthread_mutex_trylock(&p.alive);
    if (rc == EBUSY) return false;
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&p.alive);
        pthread_mutex_unlock(&p.alive);
        return true;
    }
    if (rc == 0) {
        // Nobody holds the mark. A reserved entry's claimer may be about to take it: only a process
        // id that the kernel no longer knows proves that it will not.
        pthread_mutex_unlock(&p.alive);
        return p.ready != 0 || (::kill(p.pid, 0) != 0 && errno == ESRCH);
    }
    return rc == ENOTRECOVERABLE;
}

void reapProcess(Table& t, std::uint32_t process) {
    const std::uint64_t generation = t.processes[process].generation;
    for (std::uint32_t i = 0; i < t.holdersUsed; ++i) {
        HolderEntry& h = t.holders[i];
        if (h.count != 0 && h.process == process && h.processGeneration == generation) dropHolder(t, h);
    }
    for (std::uint32_t i = 0; i < t.objectsUsed; ++i) {
        ObjectEntry& e = t.objects[i];
        if (e.generation != 0 && e.kind == KindMutex && e.ownerProcess == process + 1 && e.ownerGeneration == generation) {
            abandon(e);
        }
    }
    t.processes[process].generation = 0;
    t.processes[process].pid = 0;
    t.processes[process].ready = 0;
    shrinkUsed(t);
}

bool reap(Table& t, const ProcessIdentity& me) {
    bool changed = false;
    for (std::uint32_t i = 0; i < t.processesUsed; ++i) {
        const ProcessEntry& p = t.processes[i];
        if (p.generation == 0 || (me.generation != 0 && i == me.process)) continue;
        if (!processGone(t, i, p.generation)) continue;
        reapProcess(t, i);
        changed = true;
    }
    return changed;
}

// --- This process's entry ----------------------------------------------------------------------

// Takes a process's mark for good. Only a prober can hold it for a moment, so it is tried rather
// than awaited: a mark is never waited for, and so never takes part in a lock order.
bool holdMark(pthread_mutex_t* alive) {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const int rc = pthread_mutex_trylock(alive);
        if (rc == 0) return true;
        if (rc == EOWNERDEAD) return pthread_mutex_consistent(alive) == 0;
        if (rc != EBUSY) return false;
        ::usleep(100);
    }
    return false;
}

struct Keeper {
    pthread_mutex_t* alive;
    sem_t started;
    bool locked = false;
};

void* keeperMain(void* arg) {
    auto* keeper = static_cast<Keeper*>(arg);
    keeper->locked = holdMark(keeper->alive);
    sem_post(&keeper->started);
    for (;;) ::pause();  // every signal is blocked here: it is never woken
    return nullptr;
}

// Starts the thread that holds `alive` until the process ends. False when it could not.
bool startKeeper(pthread_mutex_t* alive) {
    Keeper keeper{alive, {}};
    if (sem_init(&keeper.started, 0, 0) != 0) return false;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    const bool created = pthread_create(&thread, &attr, keeperMain, &keeper) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created) {
        while (sem_wait(&keeper.started) != 0 && errno == EINTR) {
        }
    }
    sem_destroy(&keeper.started);
    return created && keeper.locked;
}

// Takes a process entry for this process. The process's initial thread, which lives as long as
// the process, holds the mark itself; a process that first uses the table on another thread starts
// a keeper for it. The mark is taken without the table lock held (so that the table lock is never
// awaited while a mark is): the entry is reserved, the mark locked, then the entry made ready.
// None when no entry can be had or the mark cannot be held.
ProcessIdentity claimProcess(Table& t) {
    const ProcessIdentity none;
    ProcessIdentity me;
    me.pid = ::getpid();
    {
        TableLock lock(&t);
        std::optional<std::uint32_t> free;
        for (int pass = 0; pass < 2 && !free; ++pass) {
            if (pass == 1) reap(t, none);  // full: make room from ended processes
            for (std::uint32_t i = 0; i < kMaxProcesses && !free; ++i) {
                if (t.processes[i].generation == 0) free = i;
            }
        }
        if (!free || !initRobustMutex(&t.processes[*free].alive)) return none;
        ProcessEntry& p = t.processes[*free];
        p.pid = me.pid;
        p.ready = 0;
        p.generation = t.nextGeneration++;
        t.processesUsed = std::max(t.processesUsed, *free + 1);
        me.process = *free;
        me.generation = p.generation;
    }
    ProcessEntry& p = t.processes[me.process];
    const bool held = selfTid() == me.pid ? holdMark(&p.alive) : startKeeper(&p.alive);
    TableLock lock(&t);
    if (p.generation != me.generation) return none;  // cannot happen while this process lives
    if (!held) {
        reapProcess(t, me.process);
        return none;
    }
    p.ready = 1;
    return me;
}

ProcessIdentity self(Table& t) {
    thread_local ProcessIdentity cached;
    thread_local std::uint64_t cachedForks = 0;
    if (cached.generation != 0 && cachedForks == forkCount()) return cached;
    static std::mutex* claimMutex = new std::mutex;
    static ProcessIdentity* claimed = new ProcessIdentity;
    const bool counting = forksCounted();
    const std::int32_t pid = ::getpid();
    std::lock_guard lock(*claimMutex);
    if (claimed->pid != pid || claimed->generation == 0) *claimed = claimProcess(t);
    cached = *claimed;
    // Without the fork count every call checks the process id the slow way.
    cachedForks = counting ? forkCount() : ~std::uint64_t{0};
    return cached;
}

}  // namespace platform::named_detail

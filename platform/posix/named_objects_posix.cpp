// Named objects for POSIX: one shared-memory table per user holds every object, its state and
// the processes that hold it. A robust process-shared mutex guards the table; waiters sleep on a
// futex word that is bumped on every state change. (A process-shared condition variable is not
// used on purpose: glibc's can hang a signaller when a waiter was killed inside the wait.)
//
// Liveness: every process that uses the table has a process entry whose robust mutex a thread of
// its own (the keeper) holds for the life of the process. When the process ends, however it ends,
// the kernel marks that mutex's owner dead, and a trylock says so: proof of the end that needs no
// file descriptor and cannot be fooled by a reused process id. Ended processes are reaped only
// where it matters: when an object that this process does not hold is opened or created (a dead
// holder may keep it alive), when a creation finds the table full, when a wait is held up by a
// mutex owner or times out, and when the table lock itself was left by a dead owner. A half-done
// change that a dead lock owner left behind is repaired then; an object being created stays
// invisible until it is complete.

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/named_objects.h"
#include "platform/posix/fork_count_posix.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr std::uint32_t kMagic = 0x4F4E4C4C;  // "LLNO"
constexpr std::uint32_t kVersion = 3;
constexpr std::size_t kMaxObjects = 512;
constexpr std::size_t kMaxHolders = 2048;
constexpr std::size_t kMaxProcesses = 256;
constexpr std::int64_t kReapIntervalMs = 50;

enum Kind : std::uint8_t { KindFree = 0, KindMutex = 1, KindEvent = 2, KindMapping = 3 };

struct ObjectEntry {
    std::uint64_t generation;  // 0 while the entry is free
    std::uint8_t kind;
    std::uint8_t manualReset;
    std::uint8_t signalled;
    std::uint8_t abandoned;  // a mutex whose owner ended without releasing it
    std::uint8_t complete;   // 0 while being created: invisible to everyone
    std::uint32_t nameLength;
    std::uint32_t nameHash;
    char name[kMaxObjectName];
    std::uint32_t ownerProcess;  // mutex owner: process entry index + 1; 0 when free
    std::uint64_t ownerGeneration;
    std::int32_t ownerPid;
    std::int32_t ownerTid;
    std::uint32_t recursion;
    std::uint32_t holderCount;  // holder entries (processes) that refer to this object
    std::uint64_t size;         // mapping size
};

struct HolderEntry {
    std::uint32_t object;
    std::uint32_t count;  // handles and views of this process; 0 = entry free
    std::uint64_t generation;
    std::uint32_t process;  // process entry index
    std::uint64_t processGeneration;
};

struct ProcessEntry {
    pthread_mutex_t alive;     // held by a thread that lives as long as the process
    std::uint64_t generation;  // 0 while the entry is free
    std::int32_t pid;
    std::uint8_t ready;  // 0 while reserved: the mark may not be held yet
};

using Word = std::atomic<std::uint32_t>;
static_assert(sizeof(Word) == sizeof(std::uint32_t) && Word::is_always_lock_free);

struct Table {
    Word magic;
    std::uint32_t version;
    pthread_mutex_t lock;
    Word changes;  // futex word
    Word sleepers;  // waiters inside the futex wait; a killed one only costs wake-ups
    std::uint64_t nextGeneration;
    // One past the highest entry in use: scans stop there.
    std::uint32_t objectsUsed;
    std::uint32_t holdersUsed;
    std::uint32_t processesUsed;
    // Per object entry: its name's key while the object is complete, else 0. Name lookups read
    // these 4 bytes an entry instead of a cache line of each entry.
    std::uint32_t nameKeys[kMaxObjects];
    ObjectEntry objects[kMaxObjects];
    HolderEntry holders[kMaxHolders];
    ProcessEntry processes[kMaxProcesses];
};

// This process's entry in the table.
struct ProcessIdentity {
    std::int32_t pid = 0;
    std::uint32_t process = 0;
    std::uint64_t generation = 0;  // 0: none
};

// The calling thread's id; every wait and release asks for it, and it is kept per thread.
std::int32_t selfTid() { return static_cast<std::int32_t>(currentThreadId()); }

// Proof that a thread has ended: the kernel knows no such thread in that process.
bool threadGone(std::int32_t pid, std::int32_t tid) {
    return ::syscall(SYS_tgkill, pid, tid, 0) != 0 && errno == ESRCH;
}

std::string sanitisedSuffix(const char* text) {
    std::string suffix;
    for (const char* p = text; *p != '\0' && suffix.size() < 64; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        suffix += plain ? static_cast<char>(c) : '_';
    }
    return suffix;
}

// Process-wide state below is never destroyed: timer ticks use named objects while the process
// exits and static objects go away.
const std::string& tableName() {
    static const std::string* name = [] {
        auto* n = new std::string("/ll-named-objects-" + std::to_string(::geteuid()));
        if (const char* e = std::getenv("LL_NAMED_OBJECTS"); e != nullptr && *e != '\0') {
            *n += "-" + sanitisedSuffix(e);
        }
        return n;
    }();
    return *name;
}

std::string dataSegmentName(std::uint32_t index, std::uint64_t generation) {
    return tableName() + ".m" + std::to_string(index) + "." + std::to_string(generation);
}

// Another user could place a file of our name in the shared folder first; only a regular file
// of our own with no access for anyone else is ours.
bool ownedPrivately(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool initRobustMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const bool ready = pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ready;
}

Table* openTable() {
    const int fd = ::shm_open(tableName().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    Table* table = nullptr;
    // The file lock serialises the first initialisation; it goes with a crashed initialiser, and
    // the table is only used once its magic is set, so a half-made table is made again.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 && ownedPrivately(fd, st)) {
        bool sized = st.st_size == static_cast<off_t>(sizeof(Table));
        if (st.st_size == 0) sized = ::ftruncate(fd, sizeof(Table)) == 0;
        if (sized) {
            void* p = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) table = static_cast<Table*>(p);
        }
    }
    if (table != nullptr && table->magic.load(std::memory_order_acquire) != kMagic) {
        std::memset(static_cast<void*>(table), 0, sizeof(Table));
        const bool ready = initRobustMutex(&table->lock);
        table->version = kVersion;
        table->nextGeneration = 1;
        if (ready) {
            table->magic.store(kMagic, std::memory_order_release);
        } else {
            ::munmap(table, sizeof(Table));
            table = nullptr;
        }
    }
    if (table != nullptr && table->version != kVersion) {  // another build's table
        ::munmap(table, sizeof(Table));
        table = nullptr;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return table;
}

// The process's view of the table; opened on first use and kept for the life of the process.
// A failed open is tried again on the next call.
Table* table() {
    static std::atomic<Table*> opened{nullptr};
    if (Table* t = opened.load(std::memory_order_acquire)) return t;
    static std::mutex* openMutex = new std::mutex;
    std::lock_guard lock(*openMutex);
    if (opened.load(std::memory_order_relaxed) == nullptr) opened.store(openTable(), std::memory_order_release);
    return opened.load(std::memory_order_relaxed);
}

void repair(Table& t);

class TableLock {
public:
    explicit TableLock(Table* t) : table_(t) {
        const int rc = pthread_mutex_lock(&table_->lock);
        // A process died holding the lock, perhaps in the middle of a change: put right what it
        // left half done before anyone sees it.
        if (rc == EOWNERDEAD) {
            repair(*table_);
            pthread_mutex_consistent(&table_->lock);
        }
    }
    ~TableLock() { pthread_mutex_unlock(&table_->lock); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    Table* table_;
};

void wakeWaiters(Table& t) {
    t.changes.fetch_add(1);
    // Pairs with the sleeper's count and the futex's own check of the word: either the sleeper
    // is counted here, or its wait sees the new value and returns at once.
    if (t.sleepers.load() != 0) {
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&t.changes), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
}

void waitForChange(Table& t, std::uint32_t seen, std::int64_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
    t.sleepers.fetch_add(1);
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&t.changes), FUTEX_WAIT, seen, &ts, nullptr, 0);
    t.sleepers.fetch_sub(1);
}

std::int64_t nowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::uint32_t hashName(std::string_view name) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// Never 0, which marks an entry without a complete object.
std::uint32_t nameKey(std::uint32_t hash) { return hash | 1; }

std::uint64_t encodeHandle(std::uint32_t index, std::uint64_t generation) { return (generation << 16) | (index + 1); }

// The live, complete entry a handle names, or none when the handle is stale.
ObjectEntry* entryOf(Table& t, std::uint64_t handle, std::uint32_t* indexOut = nullptr) {
    const std::uint64_t low = handle & 0xFFFF;
    if (low == 0 || low > kMaxObjects) return nullptr;
    const auto index = static_cast<std::uint32_t>(low - 1);
    ObjectEntry& e = t.objects[index];
    if (e.generation == 0 || e.complete == 0 || e.generation != (handle >> 16)) return nullptr;
    if (indexOut != nullptr) *indexOut = index;
    return &e;
}

void shrinkUsed(Table& t) {
    while (t.objectsUsed > 0 && t.objects[t.objectsUsed - 1].generation == 0) --t.objectsUsed;
    while (t.holdersUsed > 0 && t.holders[t.holdersUsed - 1].count == 0) --t.holdersUsed;
    while (t.processesUsed > 0 && t.processes[t.processesUsed - 1].generation == 0) --t.processesUsed;
}

void destroyObject(Table& t, std::uint32_t index) {
    ObjectEntry& e = t.objects[index];
    t.nameKeys[index] = 0;
    if (e.kind == KindMapping) ::shm_unlink(dataSegmentName(index, e.generation).c_str());
    std::memset(static_cast<void*>(&e), 0, sizeof e);
}

void dropHolder(Table& t, HolderEntry& h) {
    ObjectEntry& e = t.objects[h.object];
    const std::uint32_t index = h.object;
    h = HolderEntry{};
    if (e.generation != 0 && e.holderCount > 0 && --e.holderCount == 0) destroyObject(t, index);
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

// Releases everything an ended process held: its holds, and its mutexes, which go to the next
// waiter as abandoned. Its entry is free afterwards.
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

// Reaps every process that has ended. True when anything changed.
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

// After a lock owner died: an object it was creating is removed, holders whose object or
// process entry is no longer there are dropped, and holder counts are counted anew (an object
// that nobody holds goes).
void repair(Table& t) {
    t.objectsUsed = kMaxObjects;
    t.holdersUsed = kMaxHolders;
    t.processesUsed = kMaxProcesses;
    for (HolderEntry& h : t.holders) {
        if (h.count == 0) continue;
        const ObjectEntry& e = h.object < kMaxObjects ? t.objects[h.object] : t.objects[0];
        const bool objectThere = h.object < kMaxObjects && e.generation != 0 && e.generation == h.generation && e.complete != 0;
        const bool processThere = h.process < kMaxProcesses && t.processes[h.process].generation == h.processGeneration;
        if (!objectThere || !processThere) h = HolderEntry{};
    }
    for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
        ObjectEntry& e = t.objects[i];
        if (e.generation == 0) continue;
        std::uint32_t count = 0;
        for (const HolderEntry& h : t.holders) count += h.count != 0 && h.object == i && h.generation == e.generation ? 1 : 0;
        e.holderCount = count;
        if (count == 0 || e.complete == 0) destroyObject(t, i);
    }
    for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
        const ObjectEntry& e = t.objects[i];
        t.nameKeys[i] = e.generation != 0 && e.complete != 0 ? nameKey(e.nameHash) : 0;
    }
    shrinkUsed(t);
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

// This process's identity; taken on first use, and again in a child after fork.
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

bool isOwner(const ObjectEntry& e, const ProcessIdentity& me, std::int32_t tid) {
    return e.ownerProcess == me.process + 1 && e.ownerGeneration == me.generation && e.ownerTid == tid;
}

// Where this process's hold on the object at each index is. Every hold this process takes is
// recorded here, and an object keeps its index while it is held, so a hold that is not recorded
// here does not exist: finding one costs the same however many processes share the table. Only
// used under the table lock. A child of fork has an entry of its own, which no record names.
struct HoldRecord {
    std::uint32_t holder;
    std::uint64_t generation;  // the object's
    std::uint64_t processGeneration;
};
HoldRecord holdRecords[kMaxObjects];
std::uint32_t lastFreedHolder = 0;  // the holder entry this process freed last

HolderEntry* findHolder(Table& t, std::uint32_t index, std::uint64_t generation, const ProcessIdentity& me) {
    const HoldRecord& record = holdRecords[index];
    if (record.generation != generation || record.processGeneration != me.generation) return nullptr;
    HolderEntry& h = t.holders[record.holder];
    const bool ours = h.count != 0 && h.object == index && h.generation == generation && h.process == me.process &&
                      h.processGeneration == me.generation;
    return ours ? &h : nullptr;
}

bool addHold(Table& t, std::uint32_t index, const ProcessIdentity& me) {
    ObjectEntry& e = t.objects[index];
    if (HolderEntry* h = findHolder(t, index, e.generation, me)) {
        if (h->count == UINT32_MAX) return false;
        ++h->count;
        return true;
    }
    // An entry this process freed lately is most often free still: no search then.
    std::optional<std::uint32_t> free;
    for (const std::uint32_t guess : {holdRecords[index].holder, lastFreedHolder}) {
        if (!free && t.holders[guess].count == 0) free = guess;
    }
    for (std::uint32_t i = 0; i < kMaxHolders && !free; ++i) {
        if (t.holders[i].count == 0) free = i;
    }
    if (!free) return false;
    t.holders[*free] = HolderEntry{index, 1, e.generation, me.process, me.generation};
    ++e.holderCount;
    t.holdersUsed = std::max(t.holdersUsed, *free + 1);
    holdRecords[index] = HoldRecord{*free, e.generation, me.generation};
    return true;
}

void releaseHold(Table& t, std::uint64_t handle, const ProcessIdentity& me) {
    std::uint32_t index = 0;
    ObjectEntry* e = entryOf(t, handle, &index);
    if (e == nullptr) return;
    HolderEntry* h = findHolder(t, index, e->generation, me);
    if (h == nullptr) return;  // a copy of a handle inherited through fork: not ours to release
    if (--h->count == 0) {
        lastFreedHolder = static_cast<std::uint32_t>(h - t.holders);
        dropHolder(t, *h);
        shrinkUsed(t);
    }
}

bool createSegment(std::uint32_t index, std::uint64_t generation, std::uint64_t size) {
    const std::string name = dataSegmentName(index, generation);
    ::shm_unlink(name.c_str());  // a leftover of a table that was made anew
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;  // a new file reads as zero bytes
    ::close(fd);
    if (!ok) ::shm_unlink(name.c_str());
    return ok;
}

std::atomic<void (*)()> creationStepHook{nullptr};

struct CreateRequest {
    Kind kind;
    bool create;
    bool manualReset = false;
    bool signalled = false;
    std::uint64_t size = 0;
};

std::uint64_t createOrOpen(std::string_view name, const CreateRequest& request) {
    if (name.empty() || name.size() > kMaxObjectName) return 0;
    if (request.kind == KindMapping && request.create && (request.size == 0 || request.size > (std::uint64_t{1} << 40))) return 0;
    Table* t = table();
    if (t == nullptr) return 0;
    const ProcessIdentity me = self(*t);
    if (me.generation == 0) return 0;
    const std::uint32_t hash = hashName(name);
    const std::uint32_t key = nameKey(hash);
    std::uint64_t handle = 0;
    bool changed = false;
    {
        TableLock lock(t);
        const auto lookUp = [&]() -> std::optional<std::uint32_t> {
            for (std::uint32_t i = 0; i < t->objectsUsed; ++i) {
                if (t->nameKeys[i] != key) continue;
                const ObjectEntry& e = t->objects[i];
                if (e.generation != 0 && e.complete != 0 && e.nameHash == hash &&
                    e.nameLength == name.size() &&
                    std::memcmp(e.name, name.data(), name.size()) == 0) {
                    return i;
                }
            }
            return std::nullopt;
        };
        const auto freeObjectEntry = [&]() -> std::optional<std::uint32_t> {
            for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
                if (t->nameKeys[i] == 0 && t->objects[i].generation == 0) return i;
            }
            return std::nullopt;
        };
        std::optional<std::uint32_t> found = lookUp();
        bool reaped = false;
        // An object whose holders have all ended must not be found. One that this process holds
        // lives on whatever became of the others, so nobody needs looking for then.
        if (found && findHolder(*t, *found, t->objects[*found].generation, me) == nullptr) {
            changed = reap(*t, me);
            reaped = true;
            found = lookUp();
        }
        std::optional<std::uint32_t> freeEntry;
        if (!found && request.create) {
            freeEntry = freeObjectEntry();
            // A full table: ended processes may hold the room.
            if ((!freeEntry || t->holdersUsed == kMaxHolders) && !reaped) {
                changed = reap(*t, me);
                freeEntry = freeObjectEntry();
            }
        }
        if (found) {
            if (t->objects[*found].kind == request.kind && addHold(*t, *found, me)) {
                handle = encodeHandle(*found, t->objects[*found].generation);
            }
        } else if (freeEntry) {
            // Everything is in place before the entry is complete; a creator that dies on the way
            // leaves an incomplete entry, which the next lock owner removes (repair).
            const std::uint32_t i = *freeEntry;
            ObjectEntry& e = t->objects[i];
            e = ObjectEntry{};
            e.generation = t->nextGeneration++;
            e.kind = request.kind;
            e.manualReset = request.manualReset ? 1 : 0;
            e.signalled = request.signalled ? 1 : 0;
            e.nameLength = static_cast<std::uint32_t>(name.size());
            e.nameHash = hash;
            std::memcpy(e.name, name.data(), name.size());
            e.size = request.size;
            t->objectsUsed = std::max(t->objectsUsed, i + 1);
            const bool made = request.kind != KindMapping || createSegment(i, e.generation, request.size);
            if (void (*hook)() = creationStepHook.load()) hook();
            if (made && addHold(*t, i, me)) {
                e.complete = 1;
                t->nameKeys[i] = key;
                handle = encodeHandle(i, e.generation);
                changed = true;
            } else {
                destroyObject(*t, i);
                shrinkUsed(*t);
            }
        }
    }
    if (changed) wakeWaiters(*t);
    return handle;
}

void closeHandle(std::uint64_t handle) {
    if (handle == 0) return;
    Table* t = table();
    if (t == nullptr) return;
    const ProcessIdentity me = self(*t);
    {
        TableLock lock(t);
        releaseHold(*t, handle, me);
    }
    wakeWaiters(*t);
}

bool setEventState(std::uint64_t handle, bool signalled) {
    Table* t = table();
    if (t == nullptr) return false;
    bool ok = false;
    {
        TableLock lock(t);
        ObjectEntry* e = entryOf(*t, handle);
        if (e != nullptr && e->kind == KindEvent) {
            e->signalled = signalled ? 1 : 0;
            ok = true;
        }
    }
    if (ok) wakeWaiters(*t);
    return ok;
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

// Small data segments stay mapped in this process after their last view has gone, so that the
// next view of the same object (an endpoint maps its segment for every operation) needs no system
// call and no page faults. A segment is known by index and generation, which the table never
// gives twice. Stale ones (their object destroyed) are the first to go when room is needed.
class SegmentCache {
public:
    static constexpr std::uint64_t kLargest = 64 * 1024;

    // A mapping of the segment, counted as in use; null when none is kept.
    unsigned char* acquire(std::uint32_t index, std::uint64_t generation, std::uint64_t size) {
        std::lock_guard lock(mutex_);
        for (Entry& e : entries_) {
            if (e.data != nullptr && e.index == index && e.generation == generation && e.size == size) {
                ++e.uses;
                e.lastUse = ++clock_;
                return e.data;
            }
        }
        return nullptr;
    }

    // Keeps a fresh mapping, counted as in use; returns the mapping to use (one kept meanwhile by
    // another thread wins, and `data` is unmapped). Not kept when too large or when every kept
    // one is in use.
    unsigned char* insert(std::uint32_t index, std::uint64_t generation, std::uint64_t size, unsigned char* data) {
        if (size > kLargest) return data;
        std::lock_guard lock(mutex_);
        Entry* slot = nullptr;
        for (Entry& e : entries_) {
            if (e.data != nullptr && e.index == index && e.generation == generation && e.size == size) {
                ::munmap(data, size);
                ++e.uses;
                e.lastUse = ++clock_;
                return e.data;
            }
            if (e.uses == 0 && (slot == nullptr || e.data == nullptr || (slot->data != nullptr && e.lastUse < slot->lastUse))) {
                slot = &e;
            }
        }
        if (slot == nullptr) return data;
        if (slot->data != nullptr) ::munmap(slot->data, slot->size);
        *slot = Entry{index, generation, size, data, 1, ++clock_};
        return data;
    }

    // Ends a view's use of a mapping; false when the mapping is not kept here (the caller unmaps).
    bool release(const unsigned char* data) {
        std::lock_guard lock(mutex_);
        for (Entry& e : entries_) {
            if (e.data == data && e.uses > 0) {
                --e.uses;
                return true;
            }
        }
        return false;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        for (Entry& e : entries_) {
            if (e.data != nullptr && e.uses == 0) {
                ::munmap(e.data, e.size);
                e = Entry{};
            }
        }
    }

private:
    struct Entry {
        std::uint32_t index = 0;
        std::uint64_t generation = 0;
        std::uint64_t size = 0;
        unsigned char* data = nullptr;
        std::uint32_t uses = 0;
        std::uint64_t lastUse = 0;
    };
    std::mutex mutex_;
    Entry entries_[16];
    std::uint64_t clock_ = 0;
};

SegmentCache& segmentCache() {
    static SegmentCache* cache = new SegmentCache;  // never destroyed, like the table
    return *cache;
}

}  // namespace

// --- NamedObject -----------------------------------------------------------------------------

NamedObject::~NamedObject() { close(); }

NamedObject::NamedObject(NamedObject&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }

NamedObject& NamedObject::operator=(NamedObject&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = 0;
    }
    return *this;
}

void NamedObject::close() {
    closeHandle(handle_);
    handle_ = 0;
}

WaitResult NamedObject::wait(std::uint32_t timeoutMs) const { return waitHandles(&handle_, 1, timeoutMs); }

void closeAll(std::span<NamedObject* const> objects) {
    const auto held = [](const NamedObject* o) { return o != nullptr && o->handle_ != 0; };
    Table* t = std::any_of(objects.begin(), objects.end(), held) ? table() : nullptr;
    if (t == nullptr) {
        for (NamedObject* object : objects) {
            if (object != nullptr) object->handle_ = 0;
        }
        return;
    }
    const ProcessIdentity me = self(*t);
    {
        TableLock lock(t);
        // Each handle is let go as soon as it is closed: one listed twice is closed once.
        for (NamedObject* object : objects) {
            if (!held(object)) continue;
            releaseHold(*t, object->handle_, me);
            object->handle_ = 0;
        }
    }
    wakeWaiters(*t);
}

WaitResult waitForAll(std::span<const NamedObject* const> objects, std::uint32_t timeoutMs) {
    if (objects.empty() || objects.size() > kMaxWaitObjects) return WaitResult::Failed;
    std::uint64_t handles[kMaxWaitObjects];
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i] == nullptr) return WaitResult::Failed;
        handles[i] = objects[i]->nativeHandle();
    }
    return waitHandles(handles, objects.size(), timeoutMs);
}

// --- NamedMutex ------------------------------------------------------------------------------

NamedMutex NamedMutex::create(std::string_view name) { return NamedMutex(createOrOpen(name, {KindMutex, true})); }

NamedMutex NamedMutex::open(std::string_view name) { return NamedMutex(createOrOpen(name, {KindMutex, false})); }

bool NamedMutex::release() const {
    Table* t = table();
    if (t == nullptr || handle_ == 0) return false;
    const ProcessIdentity me = self(*t);
    const std::int32_t tid = selfTid();
    bool released = false;
    {
        TableLock lock(t);
        ObjectEntry* e = entryOf(*t, handle_);
        if (e != nullptr && e->kind == KindMutex && isOwner(*e, me, tid)) {
            if (--e->recursion == 0) {
                e->ownerProcess = 0;
                e->ownerGeneration = 0;
                e->ownerPid = 0;
                e->ownerTid = 0;
            }
            released = true;
        }
    }
    if (released) wakeWaiters(*t);
    return released;
}

// --- NamedEvent ------------------------------------------------------------------------------

NamedEvent NamedEvent::create(std::string_view name, bool manualReset, bool initiallySignalled) {
    return NamedEvent(createOrOpen(name, {KindEvent, true, manualReset, initiallySignalled}));
}

NamedEvent NamedEvent::open(std::string_view name) { return NamedEvent(createOrOpen(name, {KindEvent, false})); }

bool NamedEvent::set() const { return handle_ != 0 && setEventState(handle_, true); }

bool NamedEvent::reset() const { return handle_ != 0 && setEventState(handle_, false); }

// --- NamedMapping ----------------------------------------------------------------------------

NamedMapping NamedMapping::create(std::string_view name, std::uint64_t size) {
    return NamedMapping(createOrOpen(name, {KindMapping, true, false, false, size}));
}

NamedMapping NamedMapping::open(std::string_view name) { return NamedMapping(createOrOpen(name, {KindMapping, false})); }

std::uint64_t NamedMapping::size() const {
    Table* t = table();
    if (t == nullptr || handle_ == 0) return 0;
    TableLock lock(t);
    const ObjectEntry* e = entryOf(*t, handle_);
    return e != nullptr && e->kind == KindMapping ? e->size : 0;
}

MappedView NamedMapping::map() const {
    MappedView view;
    Table* t = table();
    if (t == nullptr || handle_ == 0) return view;
    const ProcessIdentity me = self(*t);
    if (me.generation == 0) return view;
    std::uint32_t index = 0;
    std::uint64_t size = 0;
    std::uint64_t generation = 0;
    {
        TableLock lock(t);
        ObjectEntry* e = entryOf(*t, handle_, &index);
        if (e == nullptr || e->kind != KindMapping || !addHold(*t, index, me)) return view;
        size = e->size;
        generation = e->generation;
    }
    // The view's own hold keeps the data segment from being unlinked while it is mapped.
    if (unsigned char* kept = segmentCache().acquire(index, generation, size)) {
        view.data_ = kept;
        view.size_ = size;
        view.hold_ = handle_;
        return view;
    }
    const int fd = ::shm_open(dataSegmentName(index, generation).c_str(), O_RDWR | O_CLOEXEC, 0);
    void* p = MAP_FAILED;
    struct stat st {};
    if (fd >= 0) {
        if (ownedPrivately(fd, st) && static_cast<std::uint64_t>(st.st_size) >= size) {
            p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        }
        ::close(fd);
    }
    if (p == MAP_FAILED) {
        TableLock lock(t);
        releaseHold(*t, handle_, me);
        return view;
    }
    view.data_ = segmentCache().insert(index, generation, size, static_cast<unsigned char*>(p));
    view.size_ = size;
    view.hold_ = handle_;
    return view;
}

// --- MappedView ------------------------------------------------------------------------------

MappedView::~MappedView() { unmap(); }

MappedView::MappedView(MappedView&& other) noexcept : data_(other.data_), size_(other.size_), hold_(other.hold_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.hold_ = 0;
}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
    if (this != &other) {
        unmap();
        data_ = other.data_;
        size_ = other.size_;
        hold_ = other.hold_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.hold_ = 0;
    }
    return *this;
}

void MappedView::unmap() {
    if (data_ != nullptr && !segmentCache().release(data_)) ::munmap(data_, size_);
    closeHandle(hold_);
    data_ = nullptr;
    size_ = 0;
    hold_ = 0;
}

// --- Test support ----------------------------------------------------------------------------

bool removeNamedObjectTable() {
    Table* t = table();
    if (t != nullptr) {
        const ProcessIdentity me = self(*t);
        TableLock lock(t);
        reap(*t, me);
        for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
            if (t->objects[i].generation != 0 && t->objects[i].kind == KindMapping) {
                ::shm_unlink(dataSegmentName(i, t->objects[i].generation).c_str());
            }
        }
    }
    segmentCache().clear();
    return ::shm_unlink(tableName().c_str()) == 0;
}

void setCreationStepHook(void (*hook)()) { creationStepHook.store(hook); }

}  // namespace platform

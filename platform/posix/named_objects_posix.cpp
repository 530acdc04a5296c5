// Named objects for POSIX: one shared-memory table per user holds every object, its state and
// the processes that hold it. A robust process-shared mutex guards the table; waiters sleep on a
// futex word that is bumped on every state change. (A process-shared condition variable is not
// used on purpose: glibc's can hang a signaller when a waiter was killed inside the wait.)
// Holders are identified by process id and start time, so a reused process id is not mistaken
// for the holder; holders whose process has gone are reaped on every table operation, and
// waiters wake at least every kReapIntervalMs to reap, so a crash releases its handles.

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/named_objects.h"

namespace platform {
namespace {

constexpr std::uint32_t kMagic = 0x4F4E4C4C;  // "LLNO"
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kMaxObjects = 512;
constexpr std::size_t kMaxHolders = 2048;
constexpr std::int64_t kReapIntervalMs = 50;

enum Kind : std::uint8_t { KindFree = 0, KindMutex = 1, KindEvent = 2, KindMapping = 3 };

struct ObjectEntry {
    std::uint64_t generation;  // 0 while the entry is free
    std::uint8_t kind;
    std::uint8_t manualReset;
    std::uint8_t signalled;
    std::uint8_t abandoned;  // a mutex whose owner ended without releasing it
    std::uint32_t nameLength;
    char name[kMaxObjectName];
    std::int32_t ownerPid;  // mutex owner; 0 when free
    std::int32_t ownerTid;
    std::uint64_t ownerStart;
    std::uint32_t recursion;
    std::uint32_t holderCount;  // holder entries (processes) that refer to this object
    std::uint64_t size;         // mapping size
};

struct HolderEntry {
    std::uint32_t object;
    std::uint32_t count;  // handles and views of this process; 0 = entry free
    std::uint64_t generation;
    std::int32_t pid;
    std::uint64_t start;
};

using Word = std::atomic<std::uint32_t>;
static_assert(sizeof(Word) == sizeof(std::uint32_t) && Word::is_always_lock_free);

struct Table {
    Word magic;
    std::uint32_t version;
    pthread_mutex_t lock;
    Word changes;  // futex word
    std::uint64_t nextGeneration;
    ObjectEntry objects[kMaxObjects];
    HolderEntry holders[kMaxHolders];
};

struct ProcessIdentity {
    std::int32_t pid = 0;
    std::uint64_t start = 0;
};

// State and start time of a process from /proc/<pid>/stat; false when it has gone.
bool readProcessStat(std::int32_t pid, char& state, std::uint64_t& start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const char* p = std::strrchr(buffer, ')');
    if (p == nullptr) return false;
    ++p;
    // Field 3 is the state, field 22 the start time.
    int field = 2;
    while (*p != '\0') {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        ++field;
        if (field == 3) state = *p;
        if (field == 22) {
            start = std::strtoull(p, nullptr, 10);
            return true;
        }
        while (*p != ' ' && *p != '\0') ++p;
    }
    return false;
}

bool processAlive(std::int32_t pid, std::uint64_t start) {
    char state = 0;
    std::uint64_t actualStart = 0;
    if (!readProcessStat(pid, state, actualStart)) return false;
    return state != 'Z' && state != 'X' && actualStart == start;
}

bool threadAlive(std::int32_t pid, std::int32_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d", pid, tid);
    return ::access(path, F_OK) == 0;
}

ProcessIdentity self() {
    // Per thread, so no lock is needed; the process id check catches a fork.
    thread_local ProcessIdentity cached;
    const std::int32_t pid = ::getpid();
    if (cached.pid != pid) {
        char state = 0;
        std::uint64_t start = 0;
        readProcessStat(pid, state, start);
        cached = {pid, start};
    }
    return cached;
}

std::int32_t selfTid() { return static_cast<std::int32_t>(::syscall(SYS_gettid)); }

// Liveness answers for one pass over the table, so each process is looked up once.
class LivenessCache {
public:
    bool alive(std::int32_t pid, std::uint64_t start) {
        for (std::size_t i = 0; i < used_; ++i) {
            if (entries_[i].pid == pid && entries_[i].start == start) return entries_[i].alive;
        }
        const bool result = processAlive(pid, start);
        if (used_ < kEntries) entries_[used_++] = {pid, start, result};
        return result;
    }

private:
    struct Entry {
        std::int32_t pid;
        std::uint64_t start;
        bool alive;
    };
    static constexpr std::size_t kEntries = 32;
    Entry entries_[kEntries] = {};
    std::size_t used_ = 0;
};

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
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        const bool ready = pthread_mutex_init(&table->lock, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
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
Table* table() {
    static std::mutex* openMutex = new std::mutex;
    static Table* opened = nullptr;
    std::lock_guard lock(*openMutex);
    if (opened == nullptr) opened = openTable();
    return opened;
}

class TableLock {
public:
    explicit TableLock(Table* t) : table_(t) {
        int rc = pthread_mutex_lock(&table_->lock);
        // A process died holding the lock: every change is made so the table stays usable.
        if (rc == EOWNERDEAD) pthread_mutex_consistent(&table_->lock);
    }
    ~TableLock() { pthread_mutex_unlock(&table_->lock); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    Table* table_;
};

void wakeWaiters(Table& t) {
    t.changes.fetch_add(1, std::memory_order_acq_rel);
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&t.changes), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void waitForChange(Table& t, std::uint32_t seen, std::int64_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&t.changes), FUTEX_WAIT, seen, &ts, nullptr, 0);
}

std::int64_t nowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::uint64_t encodeHandle(std::uint32_t index, std::uint64_t generation) { return (generation << 16) | (index + 1); }

// The live entry a handle names, or none when the handle is stale.
ObjectEntry* entryOf(Table& t, std::uint64_t handle, std::uint32_t* indexOut = nullptr) {
    const std::uint64_t low = handle & 0xFFFF;
    if (low == 0 || low > kMaxObjects) return nullptr;
    const auto index = static_cast<std::uint32_t>(low - 1);
    ObjectEntry& e = t.objects[index];
    if (e.generation == 0 || e.generation != (handle >> 16)) return nullptr;
    if (indexOut != nullptr) *indexOut = index;
    return &e;
}

void destroyObject(Table& t, std::uint32_t index) {
    ObjectEntry& e = t.objects[index];
    if (e.kind == KindMapping) ::shm_unlink(dataSegmentName(index, e.generation).c_str());
    std::memset(static_cast<void*>(&e), 0, sizeof e);
}

void dropHolder(Table& t, HolderEntry& h) {
    ObjectEntry& e = t.objects[h.object];
    const std::uint32_t index = h.object;
    h = HolderEntry{};
    if (e.generation != 0 && e.holderCount > 0 && --e.holderCount == 0) destroyObject(t, index);
}

// Releases the holds of processes that have gone and hands on mutexes whose owner has gone.
// True when anything changed.
bool reap(Table& t, const ProcessIdentity& me) {
    bool changed = false;
    LivenessCache cache;
    for (HolderEntry& h : t.holders) {
        if (h.count == 0) continue;
        if (h.pid == me.pid && h.start == me.start) continue;
        if (cache.alive(h.pid, h.start)) continue;
        dropHolder(t, h);
        changed = true;
    }
    for (ObjectEntry& e : t.objects) {
        if (e.generation == 0 || e.kind != KindMutex || e.ownerPid == 0) continue;
        const bool ownProcess = e.ownerPid == me.pid && e.ownerStart == me.start;
        const bool ownerAlive = (ownProcess || cache.alive(e.ownerPid, e.ownerStart)) && threadAlive(e.ownerPid, e.ownerTid);
        if (ownerAlive) continue;
        e.ownerPid = 0;
        e.ownerTid = 0;
        e.ownerStart = 0;
        e.recursion = 0;
        e.abandoned = 1;
        changed = true;
    }
    return changed;
}

HolderEntry* findHolder(Table& t, std::uint32_t index, std::uint64_t generation, const ProcessIdentity& me) {
    for (HolderEntry& h : t.holders) {
        if (h.count != 0 && h.object == index && h.generation == generation && h.pid == me.pid && h.start == me.start) return &h;
    }
    return nullptr;
}

bool addHold(Table& t, std::uint32_t index, const ProcessIdentity& me) {
    ObjectEntry& e = t.objects[index];
    if (HolderEntry* h = findHolder(t, index, e.generation, me)) {
        if (h->count == UINT32_MAX) return false;
        ++h->count;
        return true;
    }
    for (HolderEntry& h : t.holders) {
        if (h.count == 0) {
            h = HolderEntry{index, 1, e.generation, me.pid, me.start};
            ++e.holderCount;
            return true;
        }
    }
    return false;
}

void releaseHold(Table& t, std::uint64_t handle, const ProcessIdentity& me) {
    std::uint32_t index = 0;
    ObjectEntry* e = entryOf(t, handle, &index);
    if (e == nullptr) return;
    HolderEntry* h = findHolder(t, index, e->generation, me);
    if (h == nullptr) return;  // a copy of a handle inherited through fork: not ours to release
    if (--h->count == 0) dropHolder(t, *h);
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
    const ProcessIdentity me = self();
    std::uint64_t handle = 0;
    bool changed = false;
    {
        TableLock lock(t);
        changed = reap(*t, me);
        std::optional<std::uint32_t> found;
        std::optional<std::uint32_t> freeEntry;
        for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
            const ObjectEntry& e = t->objects[i];
            if (e.generation == 0) {
                if (!freeEntry) freeEntry = i;
            } else if (e.nameLength == name.size() && std::memcmp(e.name, name.data(), name.size()) == 0) {
                found = i;
                break;
            }
        }
        if (found) {
            if (t->objects[*found].kind == request.kind && addHold(*t, *found, me)) {
                handle = encodeHandle(*found, t->objects[*found].generation);
            }
        } else if (request.create && freeEntry) {
            const std::uint32_t i = *freeEntry;
            ObjectEntry& e = t->objects[i];
            e = ObjectEntry{};
            e.generation = t->nextGeneration++;
            e.kind = request.kind;
            e.manualReset = request.manualReset ? 1 : 0;
            e.signalled = request.signalled ? 1 : 0;
            e.nameLength = static_cast<std::uint32_t>(name.size());
            std::memcpy(e.name, name.data(), name.size());
            e.size = request.size;
            const bool made = request.kind != KindMapping || createSegment(i, e.generation, request.size);
            if (made && addHold(*t, i, me)) {
                handle = encodeHandle(i, e.generation);
                changed = true;
            } else {
                destroyObject(*t, i);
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
    const ProcessIdentity me = self();
    {
        TableLock lock(t);
        reap(*t, me);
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
        reap(*t, self());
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
    return e.ownerPid == 0 || (e.ownerPid == me.pid && e.ownerStart == me.start && e.ownerTid == tid);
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
    const ProcessIdentity me = self();
    const std::int32_t tid = selfTid();
    const std::int64_t deadline = timeoutMs == kWaitForever ? INT64_MAX : nowMs() + timeoutMs;
    for (;;) {
        std::uint32_t seen = 0;
        bool changed = false;
        std::optional<WaitResult> result;
        {
            TableLock lock(t);
            changed = reap(*t, me);
            ObjectEntry* entries[kMaxWaitObjects];
            bool ready = true;
            for (std::size_t i = 0; i < count && !result; ++i) {
                entries[i] = entryOf(*t, handles[i]);
                if (entries[i] == nullptr || (entries[i]->kind != KindMutex && entries[i]->kind != KindEvent)) {
                    result = WaitResult::Failed;
                } else if (!satisfiable(*entries[i], me, tid)) {
                    ready = false;
                }
            }
            if (!result && ready) {
                bool abandoned = false;
                for (std::size_t i = 0; i < count; ++i) {
                    ObjectEntry& e = *entries[i];
                    if (e.kind == KindEvent) {
                        if (e.manualReset == 0) e.signalled = 0;
                    } else if (e.ownerPid == 0) {
                        e.ownerPid = me.pid;
                        e.ownerStart = me.start;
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
        const std::int64_t now = nowMs();
        if (now >= deadline) return WaitResult::TimedOut;
        // Waking regularly lets this waiter reap holders that crashed, which signal nobody.
        waitForChange(*t, seen, std::min(deadline - now, kReapIntervalMs));
    }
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
    const ProcessIdentity me = self();
    const std::int32_t tid = selfTid();
    bool released = false;
    {
        TableLock lock(t);
        ObjectEntry* e = entryOf(*t, handle_);
        if (e != nullptr && e->kind == KindMutex && e->ownerPid == me.pid && e->ownerStart == me.start && e->ownerTid == tid) {
            if (--e->recursion == 0) {
                e->ownerPid = 0;
                e->ownerTid = 0;
                e->ownerStart = 0;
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
    const ProcessIdentity me = self();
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
    view.data_ = static_cast<unsigned char*>(p);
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
    if (data_ != nullptr) ::munmap(data_, size_);
    closeHandle(hold_);
    data_ = nullptr;
    size_ = 0;
    hold_ = 0;
}

// --- Test support ----------------------------------------------------------------------------

bool removeNamedObjectTable() {
    Table* t = table();
    if (t != nullptr) {
        TableLock lock(t);
        reap(*t, self());
        for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
            if (t->objects[i].generation != 0 && t->objects[i].kind == KindMapping) {
                ::shm_unlink(dataSegmentName(i, t->objects[i].generation).c_str());
            }
        }
    }
    return ::shm_unlink(tableName().c_str()) == 0;
}

}  // namespace platform

#include "platform/posix/named_table_posix.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/posix/named_segments_posix.h"

namespace platform::named_detail {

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

// Process-wide state of the named objects is never destroyed: timer ticks use named objects while
// the process exits and static objects go away.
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

Table* table() {
    static std::atomic<Table*> opened{nullptr};
    if (Table* t = opened.load(std::memory_order_acquire)) return t;
    static std::mutex* openMutex = new std::mutex;
    std::lock_guard lock(*openMutex);
    if (opened.load(std::memory_order_relaxed) == nullptr) opened.store(openTable(), std::memory_order_release);
    return opened.load(std::memory_order_relaxed);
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

TableLock::TableLock(Table* t) : table_(t) {
    const int rc = pthread_mutex_lock(&table_->lock);
    // A process died holding the lock, perhaps in the middle of a change: put right what it
    // left half done before anyone sees it.
    if (rc == EOWNERDEAD) {
        repair(*table_);
        pthread_mutex_consistent(&table_->lock);
    }
}

TableLock::~TableLock() { pthread_mutex_unlock(&table_->lock); }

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

std::uint32_t hashName(std::string_view name) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

std::uint32_t nameKey(std::uint32_t hash) { return hash | 1; }

std::uint64_t encodeHandle(std::uint32_t index, std::uint64_t generation) { return (generation << 16) | (index + 1); }

ObjectEntry* entryOf(Table& t, std::uint64_t handle, std::uint32_t* indexOut) {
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
    if (e.kind == KindMapping) removeSegment(index, e.generation);
    std::memset(static_cast<void*>(&e), 0, sizeof e);
}

void dropHolder(Table& t, HolderEntry& h) {
    ObjectEntry& e = t.objects[h.object];
    const std::uint32_t index = h.object;
    h = HolderEntry{};
    if (e.generation != 0 && e.holderCount > 0 && --e.holderCount == 0) destroyObject(t, index);
}

}  // namespace platform::named_detail

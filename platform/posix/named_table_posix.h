#pragma once
// The named objects' shared table: one shared-memory table per user holds every object, its
// state and the processes that hold it. A robust process-shared mutex guards the table; waiters
// sleep on a futex word that is bumped on every state change. (A process-shared condition variable
// is not used on purpose: glibc's can hang a signaller when a waiter was killed inside the wait.)
// A half-done change that a dead lock owner left behind is repaired by the next lock owner; an
// object being created stays invisible until it is complete.
//
// Here: the table's layout, which every process of the group shares (another layout is another
// kVersion), its opening, its lock and repair, the futex word, handles, and the bookkeeping of its
// entries. Every function that takes a Table& must be called with the table lock held (a
// TableLock), on any thread, unless it says otherwise.

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/named_objects.h"

namespace platform::named_detail {

constexpr std::uint32_t kMagic = 0x4F4E4C4C;  // "LLNO"
constexpr std::uint32_t kVersion = 3;
constexpr std::size_t kMaxObjects = 512;
constexpr std::size_t kMaxHolders = 2048;
constexpr std::size_t kMaxProcesses = 256;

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

// The table's name among the shared-memory objects: one per user, or the private one that
// LL_NAMED_OBJECTS selects. Any thread, no lock.
const std::string& tableName();

// Whether an opened shared-memory file is ours to use; fills `st` with its status. No lock.
bool ownedPrivately(int fd, struct stat& st);

// Makes a process-shared, robust mutex in place. False when the system refuses.
bool initRobustMutex(pthread_mutex_t* mutex);

// The process's view of the table; opened on first use and kept for the life of the process.
// A failed open is tried again on the next call. Null when it cannot be opened. Any thread, no lock.
Table* table();

// Holds the table lock for its scope. The lock of a process that died holding it is taken over
// and the table repaired first.
class TableLock {
public:
    explicit TableLock(Table* t);
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    Table* table_;
};

// Tells every waiter that the table changed. Called once the lock is let go.
void wakeWaiters(Table& t);

// Sleeps until the table changes from the futex word's value `seen`, read under the lock, or
// for `ms` milliseconds at the most. Called without the lock.
void waitForChange(Table& t, std::uint32_t seen, std::int64_t ms);

std::uint32_t hashName(std::string_view name);

// Never 0, which marks an entry without a complete object.
std::uint32_t nameKey(std::uint32_t hash);

std::uint64_t encodeHandle(std::uint32_t index, std::uint64_t generation);

// The live, complete entry a handle names, or none when the handle is stale.
ObjectEntry* entryOf(Table& t, std::uint64_t handle, std::uint32_t* indexOut = nullptr);

// Lowers the "used" marks past entries that have become free.
void shrinkUsed(Table& t);

// Frees an object entry, and a mapping's data segment with it.
void destroyObject(Table& t, std::uint32_t index);

// Frees a holder entry; the object goes with its last holder.
void dropHolder(Table& t, HolderEntry& h);

}  // namespace platform::named_detail

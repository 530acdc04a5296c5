#include "platform/posix/named_segments_posix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/posix/named_table_posix.h"

namespace platform::named_detail {

std::string dataSegmentName(std::uint32_t index, std::uint64_t generation) {
    return tableName() + ".m" + std::to_string(index) + "." + std::to_string(generation);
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

void removeSegment(std::uint32_t index, std::uint64_t generation) {
    ::shm_unlink(dataSegmentName(index, generation).c_str());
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

unsigned char* mapSegment(std::uint32_t index, std::uint64_t generation, std::uint64_t size) {
    if (unsigned char* kept = segmentCache().acquire(index, generation, size)) return kept;
    const int fd = ::shm_open(dataSegmentName(index, generation).c_str(), O_RDWR | O_CLOEXEC, 0);
    void* p = MAP_FAILED;
    struct stat st {};
    if (fd >= 0) {
        if (ownedPrivately(fd, st) && static_cast<std::uint64_t>(st.st_size) >= size) {
            p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        }
        ::close(fd);
    }
    if (p == MAP_FAILED) return nullptr;
    return segmentCache().insert(index, generation, size, static_cast<unsigned char*>(p));
}

void unmapSegment(unsigned char* data, std::uint64_t size) {
    if (!segmentCache().release(data)) ::munmap(data, size);
}

void forgetSegments() { segmentCache().clear(); }

}  // namespace platform::named_detail

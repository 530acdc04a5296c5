#include "platform/posix/named_holds_posix.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace platform::named_detail {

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

}  // namespace platform::named_detail

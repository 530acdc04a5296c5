/*
 * Finds a named object in the table shared between processes, or makes one, and returns a handle
 * backed by this process's hold. Lookup, reaping and creation happen under one table lock, so two
 * processes asking for the same name cannot both create it. Waiters are woken once the lock is
 * released.
 */
#include "platform/posix/named_creation_posix.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/posix/named_holds_posix.h"
#include "platform/posix/named_liveness_posix.h"
#include "platform/posix/named_segments_posix.h"

namespace platform::named_detail {

std::atomic<void (*)()> creationStepHook{nullptr};

std::uint64_t createOrOpen(std::string_view name, const CreateRequest& request) {
    if (name.empty() || name.size() > kMaxObjectName) return 0;
    // A new mapping needs a size from 1 byte to 2^40 bytes; opening one ignores the size.
    if (request.kind == KindMapping && request.create && (request.size == 0 || request.size > (std::uint64_t{1} << 40))) return 0;
    Table* t = table();
    if (t == nullptr) return 0;
    // Must come before the lock: the first call claims a process entry, which takes the table lock
    // itself.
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
                // The key is a cheap first filter; different names can share one, so hash, length
                // and bytes are compared too.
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
            // Searches the whole table, not just up to objectsUsed, as the free entry may lie
            // beyond that mark.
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
            // Reaping may have removed the object, so the earlier index no longer counts.
            found = lookUp();
        }
        std::optional<std::uint32_t> freeEntry;
        if (!found && request.create) {
            freeEntry = freeObjectEntry();
            // A full table: ended processes may hold the room.
            if ((!freeEntry || t->holdersUsed == kMaxHolders) && !reaped) {
                // Skipped if reaping was done above: under the same lock a second pass has little
                // to add.
                changed = reap(*t, me);
                freeEntry = freeObjectEntry();
            }
        }
        if (found) {
            // An object of another kind keeps its name: the handle stays 0 and nothing is created.
            if (t->objects[*found].kind == request.kind && addHold(*t, *found, me)) {
                handle = encodeHandle(*found, t->objects[*found].generation);
            }
        } else if (freeEntry) {
            // Everything is in place before the entry is complete; a creator that dies on the way
            // leaves an incomplete entry, which the next lock owner removes (repair).
            const std::uint32_t i = *freeEntry;
            ObjectEntry& e = t->objects[i];
            e = ObjectEntry{};
            // A fresh generation sets this object apart from earlier ones at the same index, so
            // their holds and handles do not match it.
            e.generation = t->nextGeneration++;
            e.kind = request.kind;
            e.manualReset = request.manualReset ? 1 : 0;
            e.signalled = request.signalled ? 1 : 0;
            e.nameLength = static_cast<std::uint32_t>(name.size());
            e.nameHash = hash;
            std::memcpy(e.name, name.data(), name.size());
            e.size = request.size;
            // Raised before the hold is added, so that scans bounded by objectsUsed reach even an
            // unfinished entry.
            t->objectsUsed = std::max(t->objectsUsed, i + 1);
            const bool made = request.kind != KindMapping || createSegment(i, e.generation, request.size);
            if (void (*hook)() = creationStepHook.load()) hook();
            if (made && addHold(*t, i, me)) {
                e.complete = 1;
                t->nameKeys[i] = key;
                handle = encodeHandle(i, e.generation);
                changed = true;
            } else {
                // No segment or no free holder entry: the half-made object is taken out again and
                // the handle stays 0.
                destroyObject(*t, i);
                shrinkUsed(*t);
            }
        }
    }
    // Reaping counts as a change even if no handle came of it: a mutex whose owner ended is now
    // marked abandoned, and its waiters must look again.
    if (changed) wakeWaiters(*t);
    return handle;
}

}  // namespace platform::named_detail

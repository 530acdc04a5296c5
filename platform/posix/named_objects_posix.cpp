// Named objects for POSIX: the public classes on the shared table of named_table_posix.h. The
// liveness of holders is in named_liveness_posix.h, holds in named_holds_posix.h, creation in
// named_creation_posix.h, waits in named_waits_posix.h and the mappings' data in
// named_segments_posix.h.

#include <sys/mman.h>

#include <algorithm>

#include "platform/named_objects.h"
#include "platform/posix/named_creation_posix.h"
#include "platform/posix/named_holds_posix.h"
#include "platform/posix/named_liveness_posix.h"
#include "platform/posix/named_segments_posix.h"
#include "platform/posix/named_table_posix.h"
#include "platform/posix/named_waits_posix.h"

namespace platform {

using namespace named_detail;

namespace named_detail {

// Shared path of set() and reset(). It returns false when the table cannot be opened, the handle
// is stale or the object is not an event, and waiters are woken only on success.
bool setEventState(std::uint64_t handle, bool signalled) {
    Table* t = table();
    if (t == nullptr) return false;
    bool ok = false;
    {
        TableLock lock(t);
        // A handle holds index + 1 in its low 16 bits and the generation above them: index 3 with
        // generation 9 gives 589828. Once the entry is freed or reused the generations differ, so
        // a stale handle finds null.
        ObjectEntry* e = entryOf(*t, handle);
        if (e != nullptr && e->kind == KindEvent) {
            e->signalled = signalled ? 1 : 0;
            ok = true;
        }
    }
    if (ok) wakeWaiters(*t);
    return ok;
}

}  // namespace named_detail

// --- NamedObject -----------------------------------------------------------------------------

void NamedObject::close() {
    closeHandle(handle_);
    // Zero marks the object as closed; release(), set(), reset(), size() and map() all test for
    // it.
    handle_ = 0;
}

WaitResult NamedObject::wait(std::uint32_t timeoutMs) const { return waitHandles(&handle_, 1, timeoutMs); }

void closeAll(std::span<NamedObject* const> objects) {
    const auto held = [](const NamedObject* o) { return o != nullptr && o->handle_ != 0; };
    // The table is asked for only when at least one object is held, so closing empty objects never
    // opens it.
    Table* t = std::any_of(objects.begin(), objects.end(), held) ? table() : nullptr;
    if (t == nullptr) {
        for (NamedObject* object : objects) {
            if (object != nullptr) object->handle_ = 0;
        }
        return;
    }
    // self() may take the table lock to claim an entry, and that lock is not recursive, so it has
    // to run before the TableLock below.
    const ProcessIdentity me = self(*t);
    {
        // One lock covers the whole list, so other processes see all these holds go together, and
        // one wake-up afterwards is enough.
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
    // The upper bound also protects the fixed array below.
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

// Only the owning thread can release. With a recursion of 2, the first call leaves 1 and keeps the
// owner, the second reaches 0 and frees the mutex; both return true.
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
    // The two false values fill the event fields, so that the size lands in the fifth one.
    return NamedMapping(createOrOpen(name, {KindMapping, true, false, false, size}));
}

NamedMapping NamedMapping::open(std::string_view name) { return NamedMapping(createOrOpen(name, {KindMapping, false})); }

// Zero stands for every failure: no table, a closed or stale handle, or another kind of object.
std::uint64_t NamedMapping::size() const {
    Table* t = table();
    if (t == nullptr || handle_ == 0) return 0;
    TableLock lock(t);
    const ObjectEntry* e = entryOf(*t, handle_);
    return e != nullptr && e->kind == KindMapping ? e->size : 0;
}

// Works in three steps: take a hold under the lock, map the segment without it, and give the hold
// back if mapping fails. Every failure returns an empty view.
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
        // addHold comes last, so a stale handle or a wrong kind leaves no hold to undo.
        if (e == nullptr || e->kind != KindMapping || !addHold(*t, index, me)) return view;
        size = e->size;
        generation = e->generation;
    }
    // The view's own hold keeps the data segment from being unlinked while it is mapped.
    unsigned char* data = mapSegment(index, generation, size);
    if (data == nullptr) {
        TableLock lock(t);
        releaseHold(*t, handle_, me);
        return view;
    }
    view.data_ = data;
    view.size_ = size;
    // The view closes this handle value itself in unmap(), so it can outlive the NamedMapping it
    // came from.
    view.hold_ = handle_;
    return view;
}

// --- MappedView ------------------------------------------------------------------------------

void MappedView::unmap() {
    // A small segment may stay mapped in the cache, where this only lowers its use count.
    if (data_ != nullptr) unmapSegment(data_, size_);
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
        // Ended processes lose their holds first, so objects that only they held are destroyed
        // along with their segments.
        reap(*t, me);
        for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
            if (t->objects[i].generation != 0 && t->objects[i].kind == KindMapping) {
                // Segment names are built from the entry's index and generation, so they must be
                // removed while the table can still be read.
                removeSegment(i, t->objects[i].generation);
            }
        }
    }
    forgetSegments();
    // Only the name goes: this process keeps its mapped table, and table() still returns it.
    return ::shm_unlink(tableName().c_str()) == 0;
}

void setCreationStepHook(void (*hook)()) { creationStepHook.store(hook); }

}  // namespace platform

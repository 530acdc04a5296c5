#pragma once
// Named kernel objects shared between the processes of one user: mutexes, events and file
// mappings, with the lifetime rules of Windows named objects.
//
// - An object lives while any process holds a handle (or a mapped view) to it. Closing the last
//   one destroys it; the next "create" of that name makes a fresh one (a fresh mapping is all
//   zero bytes).
// - A process that ends without closing, crash included, releases its handles; a mutex whose
//   owning thread or process has gone is handed to the next waiter, who is told so
//   (WaitResult::Abandoned) and owns it from then on.
// - "create" opens an existing object of that name and leaves its state alone; "open" fails when
//   none exists. A name that exists as another kind of object fails both.
// - Names are opaque byte strings of 1 to kMaxObjectName bytes ("Global\Name" is fine as it is).
// - Only processes of the same user reach the objects.
//
// POSIX: one table in shared memory per user (mode 0600), see DESIGN.md. The environment
// variable LL_NAMED_OBJECTS, when set, selects a private table, so tests and tools never meet a
// running group. Windows: a thin mapping onto the Create/Open calls, WaitForSingleObject and
// WaitForMultipleObjects.
//
// Every call is safe from any thread. Nothing here throws; failures are invalid handles, false,
// or WaitResult::Failed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFF;
inline constexpr std::size_t kMaxWaitObjects = 64;
inline constexpr std::size_t kMaxObjectName = 260;

enum class WaitResult {
    Signalled,  // the object(s) were signalled and are now acquired
    Abandoned,  // as Signalled, and a mutex among them had an owner that ended without releasing
    TimedOut,
    Failed,     // invalid handle, not waitable, too many or duplicate objects
};

// One handle to a named object. Move-only; destruction closes it.
class NamedObject {
public:
    NamedObject() = default;
    ~NamedObject();
    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;
    NamedObject(NamedObject&& other) noexcept;
    NamedObject& operator=(NamedObject&& other) noexcept;

    bool valid() const { return handle_ != 0; }
    explicit operator bool() const { return valid(); }
    void close();

    // Waits until the object is signalled (a mutex: free or already owned by this thread; an
    // event: set) and acquires it (a mutex becomes owned by this thread; an automatic-reset event
    // is reset). Timeout in milliseconds or kWaitForever. Mappings are not waitable (Failed).
    WaitResult wait(std::uint32_t timeoutMs) const;

    std::uint64_t nativeHandle() const { return handle_; }

    // Closes each of the handles, in order, as close() would, all at once (null entries and
    // handles that hold nothing are passed over).
    friend void closeAll(std::span<NamedObject* const> objects);

protected:
    explicit NamedObject(std::uint64_t handle) : handle_(handle) {}
    std::uint64_t handle_ = 0;  // opaque; 0 = none
};

class NamedMutex : public NamedObject {
public:
    NamedMutex() = default;
    // Opens the mutex, or creates it not owned. Invalid on failure.
    static NamedMutex create(std::string_view name);
    // Opens an existing mutex. Invalid when none exists.
    static NamedMutex open(std::string_view name);
    // Gives up one level of ownership. False when the calling thread does not own it.
    bool release() const;

private:
    using NamedObject::NamedObject;
};

class NamedEvent : public NamedObject {
public:
    NamedEvent() = default;
    // Opens the event (its state left alone), or creates it: manual reset stays signalled until
    // reset; automatic reset lets one wait through and resets itself. Invalid on failure.
    static NamedEvent create(std::string_view name, bool manualReset, bool initiallySignalled);
    static NamedEvent open(std::string_view name);
    bool set() const;
    bool reset() const;

private:
    using NamedObject::NamedObject;
};

class MappedView;

class NamedMapping : public NamedObject {
public:
    NamedMapping() = default;
    // Opens the mapping (whatever its size), or creates one of `size` bytes, all zero.
    // Invalid on failure (size 0 included).
    static NamedMapping create(std::string_view name, std::uint64_t size);
    static NamedMapping open(std::string_view name);
    // The size the mapping was created with (Windows: as the system reports it, which may be
    // rounded up to whole pages); 0 for an invalid handle.
    std::uint64_t size() const;
    // A read-write view of the whole mapping. The view keeps the mapping's memory alive on its
    // own, also after this handle is closed (on Windows the name goes with the last handle, so
    // the mapping can no longer be opened by it; on POSIX it can). An empty view on failure.
    MappedView map() const;

private:
    using NamedObject::NamedObject;
};

// A mapped view; move-only, unmapped on destruction.
class MappedView {
public:
    MappedView() = default;
    ~MappedView();
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;

    unsigned char* data() const { return data_; }
    std::uint64_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    void unmap();

private:
    friend class NamedMapping;
    unsigned char* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t hold_ = 0;  // the view's own hold on the mapping (opaque)
};

void closeAll(std::span<NamedObject* const> objects);

// Waits until every object is signalled at the same moment, then acquires them all at once.
// At most kMaxWaitObjects objects, no duplicates, mutexes and events only; else Failed.
WaitResult waitForAll(std::span<const NamedObject* const> objects, std::uint32_t timeoutMs);

// For tests and tools with a private table (LL_NAMED_OBJECTS): removes the table's name once no
// process of the group uses it any more. False when there was nothing to remove (always on
// Windows, where the kernel keeps the objects and there is no table).
bool removeNamedObjectTable();

// For tests: called in the middle of creating an object, after its data is made and before it is
// complete, so that a test can end the process there. None (the default) does nothing. Never
// called on Windows, where creating an object is one system call.
void setCreationStepHook(void (*hook)());

}  // namespace platform

// Named objects on the system's own kernel objects: the lifetime rules, abandoned mutexes and
// wait-all are the kernel's.

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/named_objects.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

HANDLE toHandle(std::uint64_t handle) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)); }

std::uint64_t fromHandle(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<std::uintptr_t>(handle);
}

std::optional<std::wstring> objectName(std::string_view name) {
    if (name.empty() || name.size() > kMaxObjectName) return std::nullopt;
    return win32::toWide(name);
}

// The mapping handles this process holds. A mapping is not waitable, but a wait on one does not
// fail everywhere (Wine lets it time out), so waits refuse these handles themselves.
struct MappingHandles {
    std::mutex mutex;
    std::unordered_set<std::uint64_t> handles;
};

MappingHandles& mappingHandles() {
    static auto* handles = new MappingHandles;  // never destroyed: handles close until the end
    return *handles;
}

std::uint64_t asMapping(std::uint64_t handle) {
    if (handle != 0) {
        std::lock_guard lock(mappingHandles().mutex);
        mappingHandles().handles.insert(handle);
    }
    return handle;
}

bool isMapping(std::uint64_t handle) {
    std::lock_guard lock(mappingHandles().mutex);
    return mappingHandles().handles.contains(handle);
}

WaitResult waitResult(DWORD result, DWORD count) {
    if (result < WAIT_OBJECT_0 + count) return WaitResult::Signalled;
    if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) return WaitResult::Abandoned;
    if (result == WAIT_TIMEOUT) return WaitResult::TimedOut;
    return WaitResult::Failed;
}

// The size of a mapping, which no documented call gives for an opened one: the section's own
// record holds it (Wine rounds it up to whole pages there, as a view's region always is).
std::uint64_t sectionSize(HANDLE mapping) {
    struct SectionBasicInformation {
        PVOID base;
        ULONG attributes;
        LARGE_INTEGER size;
    };
    using QuerySection = LONG(NTAPI*)(HANDLE, int, PVOID, SIZE_T, PSIZE_T);
    static const auto query = reinterpret_cast<QuerySection>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySection")));
    SectionBasicInformation info{};
    if (query == nullptr || query(mapping, 0, &info, sizeof(info), nullptr) < 0 || info.size.QuadPart < 0) return 0;
    return static_cast<std::uint64_t>(info.size.QuadPart);
}

}  // namespace

void NamedObject::close() {
    if (handle_ == 0) return;
    {
        std::lock_guard lock(mappingHandles().mutex);
        mappingHandles().handles.erase(handle_);  // the value may name another object next
    }
    ::CloseHandle(toHandle(std::exchange(handle_, 0)));
}

void closeAll(std::span<NamedObject* const> objects) {
    for (NamedObject* object : objects) {
        if (object != nullptr) object->close();
    }
}

WaitResult NamedObject::wait(std::uint32_t timeoutMs) const {
    if (handle_ == 0 || isMapping(handle_)) return WaitResult::Failed;
    return waitResult(::WaitForSingleObject(toHandle(handle_), timeoutMs), 1);
}

WaitResult waitForAll(std::span<const NamedObject* const> objects, std::uint32_t timeoutMs) {
    if (objects.empty() || objects.size() > kMaxWaitObjects) return WaitResult::Failed;
    HANDLE handles[kMaxWaitObjects];
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The same handle twice: Windows refuses it, Wine does not.
        for (std::size_t j = 0; j < i; ++j) {
            if (objects[j] != nullptr && objects[i] != nullptr && objects[j]->nativeHandle() == objects[i]->nativeHandle()) {
                return WaitResult::Failed;
            }
        }
        if (objects[i] == nullptr || !objects[i]->valid() || isMapping(objects[i]->nativeHandle())) {
            return WaitResult::Failed;
        }
        handles[i] = toHandle(objects[i]->nativeHandle());
    }
    const auto count = static_cast<DWORD>(objects.size());
    return waitResult(::WaitForMultipleObjects(count, handles, TRUE, timeoutMs), count);
}

NamedMutex NamedMutex::create(std::string_view name) {
    const std::optional<std::wstring> wide = objectName(name);
    if (!wide) return {};
    return NamedMutex(fromHandle(::CreateMutexW(nullptr, FALSE, wide->c_str())));
}

NamedMutex NamedMutex::open(std::string_view name) {
    const std::optional<std::wstring> wide = objectName(name);
    if (!wide) return {};
    return NamedMutex(fromHandle(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, wide->c_str())));
}

bool NamedMutex::release() const { return handle_ != 0 && ::ReleaseMutex(toHandle(handle_)) != 0; }

NamedEvent NamedEvent::create(std::string_view name, bool manualReset, bool initiallySignalled) {
    const std::optional<std::wstring> wide = objectName(name);
    if (!wide) return {};
    return NamedEvent(fromHandle(::CreateEventW(nullptr, manualReset, initiallySignalled, wide->c_str())));
}

NamedEvent NamedEvent::open(std::string_view name) {
    const std::optional<std::wstring> wide = objectName(name);
    if (!wide) return {};
    return NamedEvent(fromHandle(::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, wide->c_str())));
}

bool NamedEvent::set() const { return handle_ != 0 && ::SetEvent(toHandle(handle_)) != 0; }

bool NamedEvent::reset() const { return handle_ != 0 && ::ResetEvent(toHandle(handle_)) != 0; }

NamedMapping NamedMapping::create(std::string_view name, std::uint64_t size) {
    const std::optional<std::wstring> wide = objectName(name);
    if (!wide || size == 0) return {};
    // Backed by the paging file: the system hands out zero-filled pages.
    return NamedMapping(asMapping(fromHandle(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                                  static_cast<DWORD>(size >> 32),
                                                                  static_cast<DWORD>(size), wide->c_str()))));
}

NamedMapping NamedMapping::open(std::string_view name) {
    const std::optional<std::wstring> wide = objectName(name);
    if (!wide) return {};
    // Query access besides read and write, for size(): a creator's handle has it anyway.
    return NamedMapping(asMapping(
        fromHandle(::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | SECTION_QUERY, FALSE, wide->c_str()))));
}

std::uint64_t NamedMapping::size() const { return handle_ == 0 ? 0 : sectionSize(toHandle(handle_)); }

MappedView NamedMapping::map() const {
    MappedView view;
    const std::uint64_t bytes = size();
    if (bytes == 0 || bytes > SIZE_MAX) return view;
    void* data = ::MapViewOfFile(toHandle(handle_), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (data == nullptr) return view;
    view.data_ = static_cast<unsigned char*>(data);
    view.size_ = bytes;
    return view;
}

void MappedView::unmap() {
    if (data_ != nullptr) ::UnmapViewOfFile(std::exchange(data_, nullptr));
    size_ = 0;
    hold_ = 0;
}

// The kernel keeps the objects; there is no table of ours to remove.
bool removeNamedObjectTable() { return false; }

// Creation is one system call here: there is no middle step to stop in.
void setCreationStepHook(void (*)()) {}

}  // namespace platform

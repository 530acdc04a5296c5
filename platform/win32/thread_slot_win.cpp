#include <windows.h>

#include "platform/thread_slot.h"

namespace platform {

// Fiber-local storage: its callback runs on each ending thread that set a value.
ThreadSlot::ThreadSlot(ThreadSlotCleanup cleanup) {
    const DWORD index = ::FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(cleanup));
    valid_ = index != FLS_OUT_OF_INDEXES;
    key_ = index;
}

void* ThreadSlot::get() const { return valid_ ? ::FlsGetValue(static_cast<DWORD>(key_)) : nullptr; }

void ThreadSlot::set(void* value) {
    if (valid_) ::FlsSetValue(static_cast<DWORD>(key_), value);
}

}  // namespace platform

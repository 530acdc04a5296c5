/*
 * Keeps one pointer per thread under a pthread key. If the key could not be created, get() returns
 * null and set() does nothing.
 */
#include <pthread.h>

#include "platform/thread_slot.h"

namespace platform {

ThreadSlot::ThreadSlot(ThreadSlotCleanup cleanup) {
    pthread_key_t key{};
    valid_ = ::pthread_key_create(&key, cleanup) == 0;
    key_ = static_cast<unsigned long>(key);
}

void* ThreadSlot::get() const { return valid_ ? ::pthread_getspecific(static_cast<pthread_key_t>(key_)) : nullptr; }

void ThreadSlot::set(void* value) {
    if (valid_) ::pthread_setspecific(static_cast<pthread_key_t>(key_), value);
}

}  // namespace platform

#pragma once
// One value per thread with work to do when a thread that set it ends. For per-thread state whose
// end others must hear of: thread_local destructors cannot carry that on MinGW, where they may run
// after the thread's thread_local storage is gone.

namespace platform {

// Called on the ending thread with the value it had set (never with null).
using ThreadSlotCleanup = void (*)(void* value);

// A slot is made once and never destroyed (threads may end while the process exits). Any thread.
class ThreadSlot {
public:
    // False from valid() when the system has no slot left; get() then gives null, set() does nothing.
    explicit ThreadSlot(ThreadSlotCleanup cleanup);
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    bool valid() const { return valid_; }
    void* get() const;       // the calling thread's value; null until it sets one
    void set(void* value);   // the calling thread's value, cleaned up when the thread ends

private:
    unsigned long key_ = 0;
    bool valid_ = false;
};

}  // namespace platform

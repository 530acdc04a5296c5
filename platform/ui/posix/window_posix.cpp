/*
 * Gives each thread a message queue and keeps a registry of windows, so that messages can come
 * from any thread and are handled on the one that created the window. A sent message blocks its
 * sender until it is answered, and the sender serves what is sent to it meanwhile; a posted one
 * waits for runMessageLoop. ModalLoop nests a smaller loop that leaves posted messages alone. A
 * thread may set an event source, which then does the sleeping for its loops. Queues, registry and
 * results are guarded by the one lock in State.
 */
#include "platform/ui/window.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/thread_slot.h"

namespace ui {
namespace {

// Asks a window's own thread to destroy it; never reaches HandleMessage.
constexpr std::uint32_t kDestroyRequest = 0xFFFF0001;

struct ThreadQueue;

// Shared by the sender, which waits on done, and the receiving queue; done and result change under
// the toolkit's lock.
struct Message {
    WindowHandle target;
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    bool done = false;
    std::intptr_t result = 0;
    std::shared_ptr<ThreadQueue> sender;  // notified when done; none for posted messages
};

// Held by shared_ptr from its thread, its windows, modal loops and unanswered messages, so it can
// outlive the thread.
struct ThreadQueue {
    std::condition_variable wake;
    std::deque<std::shared_ptr<Message>> sent;
    std::deque<std::shared_ptr<Message>> posted;
    bool quit = false;
    int quitCode = 0;
    bool closed = false;  // its thread has ended
    // Not owned. When set, loops sleep in it rather than on wake.
    EventSource* source = nullptr;
};

struct WindowRecord {
    // Not owned; the window's destructor takes the record out if it is still there.
    CWindowWnd* window;
    std::shared_ptr<ThreadQueue> queue;
    bool destroying = false;  // WM_DESTROY is being handled
};

// One lock for all of the toolkit's state: simple, and never held while a handler runs.
struct State {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, WindowRecord> windows;
    // Only counts up, so a handle is not given twice and a late message to a dead window finds
    // nothing.
    std::uint64_t nextHandle = 1;
};

State& state() {
    static State* s = new State;  // never destroyed: threads may still send while the process exits
    return *s;
}

// The thread may be asleep on its condition variable or inside its event source, so both are
// woken. Callers hold the lock, so a source's wake must not call back into the functions here that
// take it.
void notify(ThreadQueue& q) {
    q.wake.notify_all();
    if (q.source != nullptr) q.source->wake();
}

// Lock held, so the sender cannot see done before result is in place.
void complete(Message& m, std::intptr_t result) {
    m.done = true;
    m.result = result;
    if (m.sender) notify(*m.sender);
}

// Answers the waiting senders with 0, as nobody is left to serve them. Posted messages have no one
// waiting and are dropped. With closed set, sendMessage and postMessage refuse the queue from then
// on.
void closeQueue(ThreadQueue& q) {
    std::lock_guard lock(state().mutex);
    q.closed = true;
    for (auto& m : q.sent) complete(*m, 0);
    q.sent.clear();
    q.posted.clear();
}

// Each thread's queue, closed when the thread ends so that its senders are answered. A thread
// slot rather than a thread_local object: MinGW may run thread_local destructors after the
// thread's own storage is gone.
void closeEndedThreadsQueue(void* value) {
    auto* queue = static_cast<std::shared_ptr<ThreadQueue>*>(value);
    closeQueue(**queue);
    // Frees only this thread's reference; the queue stays while a window record or modal loop
    // still holds it.
    delete queue;
}

platform::ThreadSlot& queueSlot() {
    static auto* slot = new platform::ThreadSlot(&closeEndedThreadsQueue);  // never destroyed
    return *slot;
}

// The calling thread's queue, or none before it has one.
std::shared_ptr<ThreadQueue> existingQueue() {
    const auto* queue = static_cast<std::shared_ptr<ThreadQueue>*>(queueSlot().get());
    return queue != nullptr ? *queue : nullptr;
}

std::shared_ptr<ThreadQueue> myQueue() {
    if (std::shared_ptr<ThreadQueue> queue = existingQueue()) return queue;
    auto* queue = new std::shared_ptr<ThreadQueue>(std::make_shared<ThreadQueue>());
    queueSlot().set(queue);
    return *queue;
}

void destroyOnOwnThread(WindowHandle handle);

// Runs one message on the current (owning) thread. Called with the lock held; drops it while the
// handler runs.
std::intptr_t dispatch(std::unique_lock<std::mutex>& lock, const ThreadQueue& q, const Message& m) {
    // Looked up at the time of handling, because the window may have gone since the message was
    // queued; the answer is then 0.
    auto it = state().windows.find(m.target.id);
    if (it == state().windows.end() || it->second.queue.get() != &q) return 0;
    CWindowWnd* window = it->second.window;
    lock.unlock();
    std::intptr_t result = 0;
    if (m.message == kDestroyRequest) {
        destroyOnOwnThread(m.target);
    } else {
        result = window->HandleMessage(m.message, m.wParam, m.lParam);
    }
    // Callers expect the lock back. The handler may have changed the registry, so the iterator is
    // not used again.
    lock.lock();
    return result;
}

// Serves the oldest sent message, if any. Lock held.
bool serveSent(std::unique_lock<std::mutex>& lock, ThreadQueue& q) {
    if (q.sent.empty()) return false;
    // Taken off the queue before the handler runs, since the handler may itself send and serve
    // this queue again from inside. The local reference keeps the message alive until it is
    // completed.
    std::shared_ptr<Message> m = std::move(q.sent.front());
    q.sent.pop_front();
    const std::intptr_t result = dispatch(lock, q, *m);
    complete(*m, result);
    return true;
}

// Removes the window from the registry and answers what waits for it. Lock held.
void unregister(WindowHandle handle) {
    auto it = state().windows.find(handle.id);
    if (it == state().windows.end()) return;
    // The record may hold the last reference to the queue of a thread that has ended.
    const std::shared_ptr<ThreadQueue> queue = it->second.queue;
    ThreadQueue& q = *queue;
    state().windows.erase(it);
    for (auto m = q.sent.begin(); m != q.sent.end();) {
        if ((*m)->target == handle) {
            // Without this answer a sender on another thread would wait on for a window that no
            // longer exists.
            complete(**m, 0);
            m = q.sent.erase(m);
        } else {
            ++m;
        }
    }
    std::erase_if(q.posted, [handle](const auto& m) { return m->target == handle; });
}

// Tears down in order: WM_DESTROY while the window is still registered, then removal, then
// OnFinalMessage. The lock is released around both handlers.
void destroyOnOwnThread(WindowHandle handle) {
    CWindowWnd* window = nullptr;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().windows.find(handle.id);
        if (it == state().windows.end() || it->second.destroying) return;
        // Makes a second Destroy from inside the WM_DESTROY handler return at once instead of
        // recursing.
        it->second.destroying = true;
        window = it->second.window;
    }
    window->HandleMessage(WM_DESTROY, 0, 0);
    {
        std::lock_guard lock(state().mutex);
        auto it = state().windows.find(handle.id);
        // The handler may have deleted the window, whose destructor removes the record; there is
        // nothing left to call then.
        if (it == state().windows.end()) return;
        window = it->second.window;
        unregister(handle);
    }
    window->OnFinalMessage(handle);  // may delete the window object
}

}  // namespace

// --- CWindowWnd ------------------------------------------------------------------------------

CWindowWnd::~CWindowWnd() {
    // Covers an object deleted while still registered: the record goes, but no WM_DESTROY or
    // OnFinalMessage follows. After a normal destroy the lookup finds nothing.
    std::lock_guard lock(state().mutex);
    auto it = state().windows.find(handle_.id);
    if (it != state().windows.end() && it->second.window == this) unregister(handle_);
}

// Ties the window to the calling thread, which will handle its messages. Fails while the object is
// still registered; once destroyed, it can be registered again under a new handle.
bool CWindowWnd::Create() {
    auto q = myQueue();
    std::lock_guard lock(state().mutex);
    if (handle_ && state().windows.contains(handle_.id)) return false;
    handle_ = WindowHandle{state().nextHandle++};
    state().windows.emplace(handle_.id, WindowRecord{this, std::move(q), false});
    return true;
}

void CWindowWnd::Destroy() {
    const WindowHandle handle = handle_;
    bool ownThread = false;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().windows.find(handle.id);
        if (it == state().windows.end()) return;
        // A thread without a queue gets none here, which equals no window's queue, so it takes the
        // sending path.
        ownThread = it->second.queue == existingQueue();
    }
    if (ownThread) {
        destroyOnOwnThread(handle);
    } else {
        // Blocks until the owning thread has handled the request.
        sendMessage(handle, kDestroyRequest, 0, 0);
    }
}

WindowHandle CWindowWnd::Create(WindowHandle, std::string_view title, std::uint32_t style, std::uint32_t exStyle,
                               int x, int y, int width, int height, std::uintptr_t) {
    if (!Create()) return {};
    // Stored before WM_CREATE, so its handler can already read the placement.
    placement_ = Placement{std::string(title), style, exStyle, x, y, width, height, false};
    const WindowHandle handle = handle_;
    // A handler refuses the creation by returning -1. The handle was copied to a local beforehand
    // because the object may be gone after the next call.
    if (HandleMessage(WM_CREATE, 0, 0) == -1) {
        destroyOnOwnThread(handle);  // OnFinalMessage may delete this object
        return {};
    }
    if ((style & WS_VISIBLE) != 0) ShowWindow(true, false);
    return handle;
}

void CWindowWnd::CenterWindow() {}

// Only records the flag; drawing a real window is left to derived classes.
void CWindowWnd::ShowWindow(bool show, bool) { placement_.visible = show; }

std::intptr_t CWindowWnd::HandleMessage(std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

void CWindowWnd::OnFinalMessage(WindowHandle) {}

// --- Messages --------------------------------------------------------------------------------

std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    auto mine = myQueue();
    std::unique_lock lock(state().mutex);
    auto it = state().windows.find(window.id);
    if (it == state().windows.end() || it->second.queue->closed) return 0;
    std::shared_ptr<ThreadQueue> target = it->second.queue;
    if (target == mine) {
        // On the window's own thread the handler runs at once, ahead of anything queued, since
        // waiting for itself would never end.
        Message direct{window, message, wParam, lParam, false, 0, nullptr};
        return dispatch(lock, *mine, direct);
    }
    auto m = std::make_shared<Message>(Message{window, message, wParam, lParam, false, 0, mine});
    target->sent.push_back(m);
    notify(*target);
    while (!m->done) {
        // Serving while waiting prevents a deadlock: if A sends to B and B's handler sends back to
        // A, A answers here, B finishes, and A gets its result. Posted messages stay queued
        // meanwhile.
        if (!serveSent(lock, *mine)) mine->wake.wait(lock);
    }
    return m->result;
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard lock(state().mutex);
    auto it = state().windows.find(window.id);
    // False means that nothing was queued; true does not promise handling, as the window may be
    // destroyed first.
    if (it == state().windows.end() || it->second.queue->closed) return false;
    ThreadQueue& target = *it->second.queue;
    target.posted.push_back(std::make_shared<Message>(Message{window, message, wParam, lParam, false, 0, nullptr}));
    notify(target);
    return true;
}

// Applies to the calling thread only and is remembered, so a loop started later returns at once.
void postQuitMessage(int code) {
    auto mine = myQueue();
    std::lock_guard lock(state().mutex);
    mine->quit = true;
    mine->quitCode = code;
    notify(*mine);
}

int runMessageLoop() {
    auto mine = myQueue();
    std::unique_lock lock(state().mutex);
    for (;;) {
        if (mine->quit) {
            // Cleared so that the thread can run another loop afterwards; messages still queued
            // stay for it.
            mine->quit = false;
            return mine->quitCode;
        }
        // Each turn handles one message and starts again, so quit comes first, then sent messages,
        // then posted ones, and the event source only when all of these are empty.
        if (serveSent(lock, *mine)) continue;
        if (!mine->posted.empty()) {
            std::shared_ptr<Message> m = std::move(mine->posted.front());
            mine->posted.pop_front();
            dispatch(lock, *mine, *m);
            continue;
        }
        if (EventSource* source = mine->source) {
            // A message may arrive between this unlock and the wait, so a source has to remember a
            // wake that comes before it sleeps.
            lock.unlock();
            source->waitForEvents();
            source->dispatchEvents();
            lock.lock();
        } else {
            mine->wake.wait(lock);
        }
    }
}

// Sets it for the calling thread only. The pointer is not owned, so the source must stay alive
// while loops here use it.
void setEventSource(EventSource* source) {
    auto mine = myQueue();
    std::lock_guard lock(state().mutex);
    mine->source = source;
}

// --- ModalLoop -------------------------------------------------------------------------------

struct ModalLoop::State {
    std::shared_ptr<ThreadQueue> queue;
    bool finished = false;  // guarded by the toolkit's lock
};

// Bound to the constructing thread's queue, so run belongs on that same thread.
ModalLoop::ModalLoop() : state_(std::make_shared<State>()) { state_->queue = myQueue(); }

ModalLoop::~ModalLoop() = default;

// Serves sent messages and source events but neither posted messages nor quit, which wait for the
// outer loop. Returns at once if finish came first.
void ModalLoop::run() {
    ThreadQueue& q = *state_->queue;
    std::unique_lock lock(state().mutex);
    while (!state_->finished) {
        if (serveSent(lock, q)) continue;
        if (EventSource* source = q.source) {
            lock.unlock();
            source->waitForEvents();
            source->dispatchEvents();
            lock.lock();
        } else {
            q.wake.wait(lock);
        }
    }
}

// Works from another thread too, as the flag changes under the lock and the loop's thread is then
// woken to see it.
void ModalLoop::finish() {
    std::lock_guard lock(state().mutex);
    state_->finished = true;
    notify(*state_->queue);
}

}  // namespace ui

#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kEcho = 2000;   // returns wParam + 1
constexpr std::uint32_t kQuit = 2001;   // ends the window thread's loop with wParam
constexpr std::uint32_t kRelay = 2002;  // sends kEcho to the window in lParam and returns its result
constexpr std::uint32_t kStall = 2003;  // blocks until released
constexpr std::uint32_t kFirst = 2004, kSecond = 2005;  // do nothing

class RecordingWindow : public ui::CWindowWnd {
public:
    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        // The system's own messages (Windows sends some to every window) are not the test's.
        if (message < ui::WM_USER) return ui::CWindowWnd::HandleMessage(message, wParam, lParam);
        {
            std::lock_guard lock(mutex);
            handledOn.push_back(std::this_thread::get_id());
            messages.push_back(message);
        }
        switch (message) {
            case kEcho: return static_cast<std::intptr_t>(wParam) + 1;
            case kQuit: ui::postQuitMessage(static_cast<int>(wParam)); return 0;
            case kRelay: return ui::sendMessage(ui::WindowHandle{static_cast<std::uint64_t>(lParam)}, kEcho, wParam, 0);
            case kStall:  // lParam 1: destroys the window before it returns
                stall.get_future().wait();
                if (lParam == 1) Destroy();
                return 5;
            default: return 0;
        }
    }
    void OnFinalMessage(ui::WindowHandle) override {
        finalMessages++;
        ui::postQuitMessage(0);  // as the update window does: its thread's loop ends with it
    }

    std::mutex mutex;
    std::vector<std::thread::id> handledOn;
    std::vector<std::uint32_t> messages;
    std::promise<void> stall;
    std::atomic<int> finalMessages{0};
};

// A window on a thread of its own that runs the message loop until kQuit.
struct WindowThread {
    RecordingWindow window;
    std::promise<ui::WindowHandle> created;
    std::thread::id id;
    int exitCode = -1;
    std::thread thread;

    WindowThread() {
        thread = std::thread([this] {
            window.Create();
            created.set_value(window.GetHWND());
            exitCode = ui::runMessageLoop();
        });
        handle = created.get_future().get();
        id = thread.get_id();
    }
    ~WindowThread() {
        if (thread.joinable()) {
            ui::sendMessage(handle, kQuit, 0, 0);
            thread.join();
        }
    }
    ui::WindowHandle handle;
};

}  // namespace

TEST(Window, SendFromAnotherThreadWaitsForTheWindowThreadAndOwnThreadCallsDirectly) {
    WindowThread w;
    EXPECT_EQ(ui::sendMessage(w.handle, kEcho, 41, 0), 42);
    {
        std::lock_guard lock(w.window.mutex);
        ASSERT_EQ(w.window.handledOn.size(), 1u);
        EXPECT_EQ(w.window.handledOn[0], w.id);
    }

    // On its own thread, with no loop running, the handler is called at once.
    RecordingWindow local;
    ASSERT_TRUE(local.Create());
    EXPECT_FALSE(local.Create());
    EXPECT_EQ(ui::sendMessage(local.GetHWND(), kEcho, 1, 0), 2);
    EXPECT_EQ(local.handledOn.at(0), std::this_thread::get_id());

    EXPECT_TRUE(ui::postMessage(w.handle, kFirst, 0, 0));
    EXPECT_TRUE(ui::postMessage(w.handle, kSecond, 0, 0));
    EXPECT_TRUE(ui::postMessage(w.handle, kQuit, 3, 0));
    w.thread.join();
    EXPECT_EQ(w.exitCode, 3);
    EXPECT_EQ(w.window.messages, (std::vector<std::uint32_t>{kEcho, kFirst, kSecond, kQuit}));
}

TEST(Window, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    WindowThread a;
    WindowThread b;
    // a's handler sends to b while this thread waits for a; b's handler answers.
    EXPECT_EQ(ui::sendMessage(a.handle, kRelay, 9, static_cast<std::intptr_t>(b.handle.id)), 10);
    // b relays back to a while a is itself waiting inside a send to b.
    std::thread crossing([&] { EXPECT_EQ(ui::sendMessage(b.handle, kRelay, 20, static_cast<std::intptr_t>(a.handle.id)), 21); });
    EXPECT_EQ(ui::sendMessage(a.handle, kRelay, 30, static_cast<std::intptr_t>(b.handle.id)), 31);
    crossing.join();
}

TEST(Window, SendsToDestroyedWindowsOrEndedThreadsAreAnsweredWithZero) {
    EXPECT_EQ(ui::sendMessage(ui::WindowHandle{}, kEcho, 1, 0), 0);

    // The window destroys itself while a second sender waits in its queue: that sender gets 0.
    auto w = std::make_unique<WindowThread>();
    const ui::WindowHandle handle = w->handle;
    std::thread staller([&] { EXPECT_EQ(ui::sendMessage(handle, kStall, 0, 1), 5); });
    std::this_thread::sleep_for(50ms);
    auto waiting = std::async(std::launch::async, [&] { return ui::sendMessage(handle, kEcho, 1, 0); });
    std::this_thread::sleep_for(50ms);
    w->window.stall.set_value();
    staller.join();
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(w->window.finalMessages, 1);
    w->thread.join();
    EXPECT_EQ(ui::sendMessage(handle, kEcho, 1, 0), 0);
    EXPECT_FALSE(ui::postMessage(handle, kEcho, 0, 0));

    // Destroy from another thread is carried out on the window's thread.
    WindowThread other;
    other.window.Destroy();
    EXPECT_EQ(other.window.finalMessages, 1);
    other.thread.join();
    EXPECT_EQ(other.exitCode, 0);

    // A window whose thread has ended.
    RecordingWindow orphan;
    std::thread([&] { orphan.Create(); }).join();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ui::sendMessage(orphan.GetHWND(), kEcho, 1, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

}

#if !defined(_WIN32)  // Windows' display events are window messages
namespace {

// A stand-in for a display's event queue.
class FakeEventSource : public ui::EventSource {
public:
    void waitForEvents() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return woken_ || pending_ > 0; });
        woken_ = false;
    }
    void dispatchEvents() override {
        std::lock_guard lock(mutex_);
        dispatched += pending_;
        pending_ = 0;
    }
    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }
    void inject() {
        std::lock_guard lock(mutex_);
        ++pending_;
        changed_.notify_all();
    }
    std::atomic<int> dispatched{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    int pending_ = 0;
};

}  // namespace

TEST(Window, LoopServesItsEventSourceAndMessagesWakeIt) {
    FakeEventSource source;
    RecordingWindow window;
    std::promise<ui::WindowHandle> created;
    std::thread loop([&] {
        ui::setEventSource(&source);
        window.Create();
        created.set_value(window.GetHWND());
        ui::runMessageLoop();
        ui::setEventSource(nullptr);
    });
    const ui::WindowHandle handle = created.get_future().get();
    source.inject();
    for (int i = 0; i < 200 && source.dispatched == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(source.dispatched, 1);
    // The loop sleeps in the source; a sent message must wake it.
    EXPECT_EQ(ui::sendMessage(handle, kEcho, 1, 0), 2);
    ui::sendMessage(handle, kQuit, 0, 0);
    loop.join();
}
#endif

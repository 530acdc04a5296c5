#include "platform/ui/posix/display_thread.h"

#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui/window.h"

namespace ui {
namespace {

constexpr std::uint32_t kRunTask = WM_USER + 0x7F00;

// Receives the tasks posted to the display thread.
class TaskWindow : public CWindowWnd {
public:
    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t, std::intptr_t lParam) override {
        if (message != kRunTask) return 0;
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 1;
    }
};

struct Display {
    std::mutex mutex;
    std::thread::id thread;
    WindowHandle tasks;
};

Display& display() {
    static auto* d = new Display;  // never destroyed: tasks may be posted while the process exits
    return *d;
}

// Gives up the role when the display thread ends, so a later thread can take it.
struct Claim {
    TaskWindow window;
    ~Claim() {
        std::lock_guard lock(display().mutex);
        if (display().tasks == window.GetHWND()) {
            display().thread = {};
            display().tasks = {};
        }
    }
};

}  // namespace

bool onDisplayThread() {
    std::lock_guard lock(display().mutex);
    return display().thread == std::thread::id() || display().thread == std::this_thread::get_id();
}

bool claimDisplayThread() {
    thread_local std::unique_ptr<Claim> claim;
    std::lock_guard lock(display().mutex);
    if (display().thread != std::thread::id()) return display().thread == std::this_thread::get_id();
    claim = std::make_unique<Claim>();
    claim->window.Create();
    display().thread = std::this_thread::get_id();
    display().tasks = claim->window.GetHWND();
    return true;
}

bool runOnDisplayThread(const std::function<void()>& task) {
    WindowHandle tasks;
    {
        std::lock_guard lock(display().mutex);
        tasks = display().tasks;
    }
    return tasks && sendMessage(tasks, kRunTask, 0, reinterpret_cast<std::intptr_t>(&task)) == 1;
}

}  // namespace ui

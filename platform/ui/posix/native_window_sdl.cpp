// The native window on POSIX: an SDL2 window, drawn from the frame with SDL's window surface. With
// a shaped window, the painted pixels are its shape.
#include "platform/ui/native_window.h"

#include <SDL.h>
#include <SDL_shape.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/ui/image_codec.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/posix/display_thread.h"
#include "platform/ui/posix/sdl_bitmap.h"
#include "platform/ui/resources.h"

namespace ui {

using Clock = std::chrono::steady_clock;

namespace {

// SDL for the whole process, started by the first window and kept until the process ends
// (windows may be made on more than one thread over time). SDL's own signal handlers stay off:
// the process has its own.
bool startSdl(std::string& error) {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // An accelerated window surface makes SDL recreate the window for OpenGL, which loses
        // its shape and place; the frames are drawn in memory anyway.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) failure = std::string("cannot start the video system: ") + SDL_GetError();
    });
    error = failure;
    return failure.empty();
}

// The drivers that can only be polled: they get no events from outside, so the loop sleeps on
// its own condition variable instead of asking SDL every millisecond.
bool driverHasEvents() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

}  // namespace

// The event source of a thread that has skinned windows: SDL's events and repaints, between the
// thread's window messages.
class UiThread : public EventSource {
public:
    UiThread() : sdlEvents_(driverHasEvents()) { wakeEvent_ = SDL_RegisterEvents(1); }

    void add(NativeWindow::State* w) { windows_.push_back(w); }
    void remove(NativeWindow::State* w) { std::erase(windows_, w); }

    void waitForEvents() override {
        const auto due = nextDue_;
        if (sdlEvents_) {
            int timeout = -1;
            if (due != Clock::time_point::max()) {
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<long long>(ms, 0, 1'000'000));
            }
            if (!woken_.exchange(false)) SDL_WaitEventTimeout(nullptr, timeout);
            return;
        }
        std::unique_lock lock(mutex_);
        if (due == Clock::time_point::max()) {
            cv_.wait(lock, [&] { return woken_.load(); });
        } else {
            cv_.wait_until(lock, due, [&] { return woken_.load(); });
        }
        woken_ = false;
    }

    void dispatchEvents() override;

    void wake() override {
        woken_ = true;
        if (sdlEvents_) {
            SDL_Event e{};
            e.type = wakeEvent_;
            SDL_PushEvent(&e);
        } else {
            std::lock_guard lock(mutex_);
            cv_.notify_all();
        }
    }

    static std::shared_ptr<UiThread> current() {
        thread_local std::shared_ptr<UiThread> mine;
        if (!mine) {
            mine = std::make_shared<UiThread>();
            setEventSource(mine.get());
        }
        return mine;
    }

private:
    void route(const SDL_Event& e);

    std::vector<NativeWindow::State*> windows_;  // the thread's own
    Clock::time_point nextDue_ = Clock::time_point::min();
    const bool sdlEvents_;
    Uint32 wakeEvent_ = 0;
    std::atomic<bool> woken_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

struct NativeWindow::State {
    CPaintManagerUI* manager = nullptr;
    std::shared_ptr<UiThread> thread;
    WindowHandle owner;
    SDL_Window* window = nullptr;
    bool shaped = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> shapeMask;  // the shape last given to the window, one byte a pixel
    std::vector<SDL_Rect> updated;        // kept between paints: a new frame allocates nothing

    ~State() {
        if (thread) thread->remove(this);
        if (window != nullptr) SDL_DestroyWindow(window);
    }
};

void UiThread::dispatchEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e) == 1) route(e);
    auto next = Clock::time_point::max();
    // A handler may destroy a window (and its manager) while we go round.
    for (std::size_t i = 0; i < windows_.size(); ++i) next = std::min(next, windows_[i]->manager->paintIfDue(Clock::now()));
    nextDue_ = next;
}

void UiThread::route(const SDL_Event& e) {
    Uint32 id = 0;
    if (e.type == SDL_WINDOWEVENT) {
        id = e.window.windowID;
    } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        id = e.button.windowID;
    } else if (e.type == SDL_KEYDOWN) {
        id = e.key.windowID;
    } else {
        return;
    }
    for (NativeWindow::State* w : windows_) {
        if (SDL_GetWindowID(w->window) != id) continue;
        const WindowHandle owner = w->owner;
        const bool button = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
        const auto pos = button ? static_cast<std::intptr_t>((e.button.y & 0xFFFF) << 16 | (e.button.x & 0xFFFF)) : 0;
        if (e.type == SDL_MOUSEBUTTONDOWN) {
            if (e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 2) sendMessage(owner, WM_NCLBUTTONDBLCLK, 2, pos);
        } else if (e.type == SDL_MOUSEBUTTONUP) {
            if (e.button.button == SDL_BUTTON_LEFT) sendMessage(owner, WM_LBUTTONUP, 0, pos);
        } else if (e.type == SDL_KEYDOWN) {
            const SDL_Keycode k = e.key.keysym.sym;
            const std::uintptr_t vk = k == SDLK_RETURN || k == SDLK_KP_ENTER ? VK_RETURN
                                      : k == SDLK_ESCAPE                     ? VK_ESCAPE
                                      : k == SDLK_SPACE                      ? VK_SPACE
                                                                             : 0;
            if (vk != 0) sendMessage(owner, WM_KEYDOWN, vk, 0);
        } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            sendMessage(owner, WM_CLOSE, 0, 0);
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
                   e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            w->manager->invalidate(false);
        }
        return;  // the window may be gone now
    }
}

NativeWindow::NativeWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
NativeWindow::~NativeWindow() = default;

std::unique_ptr<NativeWindow> NativeWindow::make(CPaintManagerUI& manager, WindowHandle owner, const NativeWindowSpec& spec,
                                                 std::string& error) {
    if (!claimDisplayThread()) {
        error = "windows are made on the thread that made the first one";
        return nullptr;
    }
    if (!startSdl(error)) return nullptr;
    auto state = std::make_unique<State>();
    state->manager = &manager;
    state->owner = owner;
    Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
    if (spec.toolWindow) flags |= SDL_WINDOW_SKIP_TASKBAR;
    if (spec.shaped) {
        state->window = SDL_CreateShapedWindow(spec.title.c_str(), static_cast<unsigned>(std::max(0, spec.x)),
                                               static_cast<unsigned>(std::max(0, spec.y)), static_cast<unsigned>(spec.width),
                                               static_cast<unsigned>(spec.height), flags);
        state->shaped = state->window != nullptr;
    }
    if (state->window == nullptr) state->window = SDL_CreateWindow(spec.title.c_str(), spec.x, spec.y, spec.width, spec.height, flags);
    if (state->window == nullptr) {
        error = std::string("cannot make the window: ") + SDL_GetError();
        return nullptr;
    }
    // The program's icon is its one icon resource.
    if (const auto icons = resourceNumbers("ICON"); !icons.empty()) {
        std::string why;
        if (const SurfacePtr icon = decodeSurface(findResource("ICON", icons.front()), why)) {
            SDL_SetWindowIcon(state->window, icon.get());
        }
    }
    state->width = spec.width;
    state->height = spec.height;
    state->thread = UiThread::current();
    state->thread->add(state.get());
    return std::unique_ptr<NativeWindow>(new NativeWindow(std::move(state)));
}

int NativeWindow::width() const { return state_->width; }
int NativeWindow::height() const { return state_->height; }

void NativeWindow::resize(int width, int height) {
    state_->width = width;
    state_->height = height;
    SDL_SetWindowSize(state_->window, width, height);
    state_->shapeMask.clear();
}

void NativeWindow::centerOnScreen() {
    const int display = std::max(0, SDL_GetWindowDisplayIndex(state_->window));
    SDL_Rect area;
    if (SDL_GetDisplayUsableBounds(display, &area) != 0 && SDL_GetDisplayBounds(display, &area) != 0) return;
    SDL_SetWindowPosition(state_->window, area.x + (area.w - state_->width) / 2, area.y + (area.h - state_->height) / 2);
}

void NativeWindow::toggleMaximised() {
    if ((SDL_GetWindowFlags(state_->window) & SDL_WINDOW_MAXIMIZED) != 0) {
        SDL_RestoreWindow(state_->window);
    } else {
        SDL_MaximizeWindow(state_->window);
    }
}

Rect NativeWindow::screenRect() const {
    int x = 0, y = 0;
    SDL_GetWindowPosition(state_->window, &x, &y);
    return {x, y, x + state_->width, y + state_->height};
}

void NativeWindow::show(bool takeFocus) {
    SDL_ShowWindow(state_->window);
    if (takeFocus) SDL_RaiseWindow(state_->window);
}

void NativeWindow::hide() { SDL_HideWindow(state_->window); }

void NativeWindow::requestPaint() {
    if (state_->thread) state_->thread->wake();
}

void NativeWindow::paintAgainAt(Clock::time_point) {
    // The thread's event source asks every window's paint for its next time itself.
}

void NativeWindow::present(const Bitmap& frame, const std::vector<Rect>& areas, bool checkShape) {
    State& s = *state_;
    const std::size_t w = static_cast<std::size_t>(frame.width);
    bool shapeChanged = false;
    if (s.shaped && s.shapeMask.size() != w * static_cast<std::size_t>(frame.height)) {
        s.shapeMask.assign(w * static_cast<std::size_t>(frame.height), 2);  // matches nothing: the first shape is always set
        checkShape = true;
    }
    SDL_Surface* screen = SDL_GetWindowSurface(s.window);
    // The frame's colours are already blended over black, so a 32-bit window surface with red,
    // green and blue where the frame has them takes its rows as they are (the alpha byte is
    // either the window's alpha or unused); any other goes through SDL's conversion.
    const bool rowsAsTheyAre = screen != nullptr && (screen->format->format == SDL_PIXELFORMAT_ARGB8888 ||
                                                     screen->format->format == SDL_PIXELFORMAT_RGB888);
    SurfacePtr view;  // the frame as an SDL surface, without a copy, when SDL must convert or shape
    auto frameSurface = [&] {
        if (!view) {
            view.reset(SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(frame.pixels.data()), frame.width,
                                                          frame.height, 32, frame.width * 4, SDL_PIXELFORMAT_ARGB8888));
            if (view) SDL_SetSurfaceBlendMode(view.get(), SDL_BLENDMODE_NONE);
        }
        return view.get();
    };
    s.updated.clear();
    for (const Rect& area : areas) {
        const std::size_t bytes = static_cast<std::size_t>(area.width()) * 4;
        for (int y = area.top; y < area.bottom; ++y) {
            const std::uint32_t* from = frame.row(y) + area.left;
            if (rowsAsTheyAre) std::memcpy(static_cast<Uint8*>(screen->pixels) + static_cast<std::size_t>(y) * screen->pitch + area.left * 4, from, bytes);
            if (!s.shaped || !checkShape) continue;
            // The painted pixels are the window; the shape is given again only when it changes.
            std::uint8_t* mask = &s.shapeMask[static_cast<std::size_t>(y) * w + area.left];
            for (int x = 0; x < area.width(); ++x) {
                const auto in = static_cast<std::uint8_t>(from[x] > 0x00FFFFFFu);
                shapeChanged |= mask[x] != in;
                mask[x] = in;
            }
        }
        SDL_Rect rect{area.left, area.top, area.width(), area.height()};
        if (screen != nullptr && !rowsAsTheyAre && frameSurface() != nullptr) {
            SDL_Rect to = rect;
            SDL_BlitSurface(frameSurface(), &rect, screen, &to);
        }
        s.updated.push_back(rect);
    }
    if (shapeChanged && frameSurface() != nullptr) {
        SDL_WindowShapeMode mode{};
        mode.mode = ShapeModeDefault;
        SDL_SetWindowShape(s.window, frameSurface(), &mode);
    }
    if (screen == nullptr) return;
    SDL_UpdateWindowSurfaceRects(s.window, s.updated.data(), static_cast<int>(s.updated.size()));
}

}  // namespace ui

/*
 * Drives a thread's skinned SDL windows: turns SDL events into window messages, lays out and
 * paints the control tree into a frame in memory, and copies the changed rectangles to the window.
 * The thread's UiThread sleeps until a wake-up, an SDL event or the next animation frame, routes
 * the events, then calls paintIfDue on its managers. createNativeWindow has to come before
 * attachSkin, which swaps in fonts, images and controls and lays them out. invalidate may come
 * from other threads: it marks the state dirty under mutex_ and wakes the window's thread, which
 * does the painting.
 */
#include "platform/ui/paint_manager.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_shape.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>

#include "platform/ui/canvas.h"
#include "platform/ui/display_thread.h"
#include "platform/ui/fonts.h"
#include "platform/ui/gif_anim.h"
#include "platform/ui/resources.h"

namespace ui {

using Clock = std::chrono::steady_clock;

namespace {

std::atomic<ModuleInstance> theInstance{nullptr};

// SDL, SDL_image and SDL_ttf for the whole process, started by the first window and kept until
// the process ends (windows may be made on more than one thread over time). SDL's own signal
// handlers stay off: the process has its own.
bool startSdl(std::string& error) {
    // A failure is kept, so each later call reports the same text without trying again; a caller
    // on another thread waits in call_once until the first attempt is over.
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // An accelerated window surface makes SDL recreate the window for OpenGL, which loses
        // its shape and place; the frames are drawn in memory anyway.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            failure = std::string("cannot start the video system: ") + SDL_GetError();
            return;
        }
        IMG_Init(IMG_INIT_PNG);
        if (TTF_Init() != 0) failure = std::string("cannot start the font renderer: ") + TTF_GetError();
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
    // Asks SDL for its driver and an event number, so SDL must be running: createNativeWindow
    // calls startSdl before current() makes the object.
    UiThread() : sdlEvents_(driverHasEvents()) { wakeEvent_ = SDL_RegisterEvents(1); }

    void add(CPaintManagerUI* m) { managers_.push_back(m); }
    void remove(CPaintManagerUI* m) { std::erase(managers_, m); }
    bool empty() const { return managers_.empty(); }

    void waitForEvents() override {
        const auto due = nextDue_;
        if (sdlEvents_) {
            int timeout = -1;
            if (due != Clock::time_point::max()) {
                // Rounded up so the wait does not end just before the frame is due: 16.2 ms waits
                // 17. An overdue frame gives 0, and the cap of 1,000,000 ms merely makes the loop
                // go round after about 17 minutes. Without a due time, -1 waits with no limit.
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<long long>(ms, 0, 1'000'000));
            }
            // A wake() since the last round is used up here instead of sleeping. With a null event
            // SDL leaves what it found in the queue, for dispatchEvents to take.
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

    void dispatchEvents() override {
        SDL_Event e;
        while (SDL_PollEvent(&e) == 1) route(e);
        auto next = Clock::time_point::max();
        // A handler may destroy a window (and its manager) while we go round.
        for (std::size_t i = 0; i < managers_.size(); ++i) {
            next = std::min(next, managers_[i]->paintIfDue(Clock::now()));
        }
        nextDue_ = next;
    }

    void wake() override {
        woken_ = true;
        if (sdlEvents_) {
            SDL_Event e{};
            e.type = wakeEvent_;
            SDL_PushEvent(&e);
        } else {
            // woken_ is set before the mutex is taken. A waiter that has just read false holds the
            // mutex until it is blocked in the wait, so the notification cannot fall in between
            // and be lost.
            std::lock_guard lock(mutex_);
            cv_.notify_all();
        }
    }

    // The event source is registered by raw pointer; the thread_local reference keeps it alive
    // while the thread runs. Each Native holds another reference, which a different thread can
    // copy to wake it.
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

    std::vector<CPaintManagerUI*> managers_;  // the thread's own
    Clock::time_point nextDue_ = Clock::time_point::min();
    const bool sdlEvents_;
    Uint32 wakeEvent_ = 0;
    std::atomic<bool> woken_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

struct CPaintManagerUI::Native {
    std::shared_ptr<UiThread> thread;
    WindowHandle owner;
    SDL_Window* window = nullptr;
    bool shaped = false;
    bool showPending = false;  // under the manager's lock
    bool takeFocus = false;
    int width = 0, height = 0;
    SurfacePtr frame;              // what the controls painted, with alpha
    std::vector<std::uint8_t> shapeMask;  // the shape last given to the window, one byte a pixel
    // Kept between paints so that an animation frame allocates nothing.
    std::vector<CGifAnimUI*> moved;
    std::vector<Rect> areas;
    std::vector<SDL_Rect> updated;

    ~Native() {
        if (window != nullptr) SDL_DestroyWindow(window);
    }
};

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
    // The event belongs to one window. sendMessage may run a handler that closes it and changes
    // managers_, so the loop must not go on after a match.
    for (CPaintManagerUI* m : managers_) {
        if (SDL_GetWindowID(m->native_->window) != id) continue;
        const WindowHandle owner = m->native_->owner;
        const bool button = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
        const auto pos = button ? static_cast<std::intptr_t>((e.button.y & 0xFFFF) << 16 | (e.button.x & 0xFFFF)) : 0;
        if (e.type == SDL_MOUSEBUTTONDOWN) {
            // Only the second press of a double click is passed on; a single press sends nothing,
            // and a single click shows up through its release.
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
            m->invalidate(false);
        }
        return;  // the manager may be gone now
    }
}

// --- CPaintManagerUI -------------------------------------------------------------------------

CPaintManagerUI::CPaintManagerUI() : resources_(std::make_unique<Resources>()) {}

CPaintManagerUI::~CPaintManagerUI() {
    // First, so the thread's list no longer holds this manager when its parts go; the controls
    // then go before the fonts and images they were painted with.
    closeNativeWindow();
    root_.reset();
    resources_.reset();
}

void CPaintManagerUI::SetInstance(ModuleInstance instance) { theInstance = instance; }
ModuleInstance CPaintManagerUI::GetInstance() { return theInstance; }

void CPaintManagerUI::MessageLoop() { runMessageLoop(); }

CControlUI* CPaintManagerUI::FindControl(std::string_view name) const {
    if (name.empty()) return nullptr;
    std::lock_guard lock(mutex_);
    return root_ ? root_->findLocked(name) : nullptr;
}

bool CPaintManagerUI::createNativeWindow(WindowHandle owner, std::string_view title, int x, int y, int width, int height,
                                         bool toolWindow, bool shaped, std::string& error) {
    if (native_) {
        error = "the window exists already";
        return false;
    }
    if (!onDisplayThread()) {
        error = "windows are made on the thread that made the first one";
        return false;
    }
    claimDisplayThread();
    if (!startSdl(error)) return false;
    width = std::max(1, width);
    height = std::max(1, height);
    auto native = std::make_unique<Native>();
    native->owner = owner;
    const std::string name(title);
    Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
    if (toolWindow) flags |= SDL_WINDOW_SKIP_TASKBAR;
    if (shaped) {
        // The call takes unsigned places, and -20 would turn into 4294967276, so negative ones
        // become 0.
        native->window = SDL_CreateShapedWindow(name.c_str(), static_cast<unsigned>(std::max(0, x)),
                                                static_cast<unsigned>(std::max(0, y)), static_cast<unsigned>(width),
                                                static_cast<unsigned>(height), flags);
        native->shaped = native->window != nullptr;
    }
    // Also the way out when no shaped window can be made: shaped stays false, and present() then
    // leaves the shape alone.
    if (native->window == nullptr) native->window = SDL_CreateWindow(name.c_str(), x, y, width, height, flags);
    if (native->window == nullptr) {
        error = std::string("cannot make the window: ") + SDL_GetError();
        return false;
    }
    // The program's icon is its one icon resource.
    if (const auto icons = resourceNumbers("ICON"); !icons.empty()) {
        if (SurfacePtr icon = decodeImage("ICON:" + std::to_string(icons.front()))) SDL_SetWindowIcon(native->window, icon.get());
    }
    native->width = width;
    native->height = height;
    native->thread = UiThread::current();
    native->thread->add(this);
    std::lock_guard lock(mutex_);
    native_ = std::move(native);
    dirty_ = relayout_ = true;
    return true;
}

namespace {

// Parent first, then its children by index. layoutLocked reads this order as the order of
// painting, so a control later in the list counts as lying on top.
void collect(CControlUI& control, std::vector<CControlUI*>& all) {
    all.push_back(&control);
    if (auto* container = dynamic_cast<CContainerUI*>(&control)) {
        for (int i = 0; i < container->GetCount(); ++i) collect(*container->GetItemAt(i), all);
    }
}

}  // namespace

// Fonts, images and animations are loaded into locals first, so a failure returns with the old
// skin still in place. The native window must exist: its size is compared below.
bool CPaintManagerUI::attachSkin(SkinBuild skin, std::string& error) {
    if (!skin.error.empty() || !skin.root) {
        error = skin.error.empty() ? "no skin" : skin.error;
        return false;
    }
    std::lock_guard lock(mutex_);
    auto res = std::make_unique<Resources>();
    int lowest = -1;
    for (const FontSpec& spec : skin.fonts) {
        const auto file = findFontFile(spec.face);
        if (!file) {
            error = "no font for the face " + spec.face;
            return false;
        }
        FontPtr font(TTF_OpenFontIndex(file->path.c_str(), spec.size, file->index));
        if (!font) {
            error = "cannot open the font " + file->path + ": " + TTF_GetError();
            return false;
        }
        res->fonts[spec.id] = std::move(font);
        if (spec.isDefault) res->defaultFont = spec.id;
        // With no font marked as default the lowest id is taken: ids 3 and 1 give 1. No fonts at
        // all leaves -1. Of several marked ones the last wins.
        if (lowest < 0 || spec.id < lowest) lowest = spec.id;
    }
    if (res->defaultFont < 0) res->defaultFont = lowest;
    std::vector<CControlUI*> all;
    collect(*skin.root, all);
    std::vector<CGifAnimUI*> animations;
    for (CControlUI* c : all) {
        if (auto* gif = dynamic_cast<CGifAnimUI*>(c)) {
            if (!gif->loadLocked()) {
                error = "cannot decode the animation " + gif->bkImage();
                return false;
            }
            animations.push_back(gif);
        } else if (!c->bkImage().empty() && !res->images.contains(c->bkImage())) {
            SurfacePtr image = decodeImage(c->bkImage());
            if (!image) {
                error = "cannot decode the image " + c->bkImage() + ": " + IMG_GetError();
                return false;
            }
            res->images.emplace(c->bkImage(), std::move(image));
        }
    }
    resources_ = std::move(res);
    // animations_ and paintOrder_ hold raw pointers into the tree that root_ owns, so all three
    // change together under the lock.
    root_ = std::move(skin.root);
    root_->attach(this, nullptr);
    animations_ = std::move(animations);
    paintOrder_ = std::move(all);
    root_->startLocked();
    // Resizing a window moves it back where it was made on some X servers; only when needed.
    if (skin.width > 0 && skin.height > 0 && (skin.width != native_->width || skin.height != native_->height)) {
        resize(skin.width, skin.height);
    }
    layoutLocked();
    dirty_ = true;
    return true;
}

void CPaintManagerUI::closeNativeWindow() {
    std::unique_ptr<Native> native;
    {
        std::lock_guard lock(mutex_);
        keepLastFrameLocked();
        native = std::move(native_);
    }
    // The window itself is destroyed when the local goes, after the thread has forgotten this
    // manager and with the lock released. A second call finds native_ empty and has nothing to do.
    if (native && native->thread) native->thread->remove(this);
}

void CPaintManagerUI::toggleMaximised() {
    if (!native_) return;
    if ((SDL_GetWindowFlags(native_->window) & SDL_WINDOW_MAXIMIZED) != 0) {
        SDL_RestoreWindow(native_->window);
    } else {
        SDL_MaximizeWindow(native_->window);
    }
}

void CPaintManagerUI::centerOnScreen() {
    if (!native_) return;
    const int display = std::max(0, SDL_GetWindowDisplayIndex(native_->window));
    SDL_Rect area;
    if (SDL_GetDisplayUsableBounds(display, &area) != 0 && SDL_GetDisplayBounds(display, &area) != 0) return;
    // A 280 x 144 window on an area of 1920 x 1040 at 0,0 goes to 820,448.
    SDL_SetWindowPosition(native_->window, area.x + (area.w - native_->width) / 2, area.y + (area.h - native_->height) / 2);
}

void CPaintManagerUI::show(bool visible, bool takeFocus) {
    if (!native_) return;
    if (!visible) {
        native_->showPending = false;
        SDL_HideWindow(native_->window);
        return;
    }
    // Mapped at the next paint, with its content and shape ready and at the place it was moved to
    // meanwhile: no empty or misplaced window flashes up.
    std::lock_guard lock(mutex_);
    native_->showPending = true;
    native_->takeFocus = native_->takeFocus || takeFocus;
    dirty_ = true;
    if (native_->thread) native_->thread->wake();
}

void CPaintManagerUI::resize(int width, int height) {
    if (!native_ || width <= 0 || height <= 0) return;
    std::lock_guard lock(mutex_);
    native_->width = width;
    native_->height = height;
    SDL_SetWindowSize(native_->window, width, height);
    // The copy has to be made before the frame is dropped. The lack of a frame forces a full
    // paint, and the cleared mask makes present() set the shape afresh.
    keepLastFrameLocked();
    native_->frame.reset();
    native_->shapeMask.clear();
    dirty_ = relayout_ = true;
}

Rect CPaintManagerUI::windowRect() const {
    if (!native_) return {};
    int x = 0, y = 0;
    SDL_GetWindowPosition(native_->window, &x, &y);
    return {x, y, x + native_->width, y + native_->height};
}

void CPaintManagerUI::invalidate(bool relayout) {
    std::shared_ptr<UiThread> thread;
    {
        std::lock_guard lock(mutex_);
        dirty_ = true;
        if (relayout) relayout_ = true;
        // The copied pointer keeps the UiThread alive if the window closes meanwhile, and waking
        // it after the lock is released keeps it from running straight into mutex_.
        if (native_) thread = native_->thread;
    }
    if (thread) thread->wake();
}

// Advances the animations even when nothing is painted. A full paint draws the whole tree;
// otherwise only the animations whose frame index changed are redrawn, each from its composed
// frame or through repaintLocked. Returns when the next animation frame is due.
Clock::time_point CPaintManagerUI::paintIfDue(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!native_ || !root_) return Clock::time_point::max();
    auto next = Clock::time_point::max();
    bool full = dirty_ || relayout_ || !native_->frame;
    std::vector<CGifAnimUI*>& moved = native_->moved;
    moved.clear();
    for (CGifAnimUI* gif : animations_) {
        const int before = gif->GetCurrentFrame();
        next = std::min(next, gif->advanceLocked(now));
        if (gif->GetCurrentFrame() != before) moved.push_back(gif);
    }
    if (!full && moved.empty()) return next;
    if (relayout_) layoutLocked();
    if (!native_->frame) {
        native_->frame.reset(SDL_CreateRGBSurfaceWithFormat(0, native_->width, native_->height, 32, SDL_PIXELFORMAT_ARGB8888));
        if (!native_->frame) return next;
    }
    SDL_Surface* frame = native_->frame.get();
    const SDL_Rect whole{0, 0, frame->w, frame->h};
    std::vector<Rect>& areas = native_->areas;
    areas.clear();
    bool checkShape = full;
    if (!full) {
        // Only the animations' rectangles changed: a kept composed frame is copied in; the others
        // repaint what lies in their rectangles.
        SDL_Rect repaint{0, 0, 0, 0};
        for (CGifAnimUI* gif : moved) {
            // Comparing pixels for a new shape costs time on each frame, so it is left out when
            // every moved animation reports that its painted pixels stay the same.
            bool shapeMayChange = true;
            const Rect r = gif->posLocked();
            if (gif->drawComposedLocked(frame, areas, shapeMayChange)) {
                checkShape = checkShape || shapeMayChange;
                continue;
            }
            const SDL_Rect area{r.left, r.top, r.width(), r.height()};
            SDL_Rect clipped;
            if (SDL_IntersectRect(&area, &whole, &clipped) == SDL_FALSE) continue;
            if (SDL_RectEmpty(&repaint) == SDL_TRUE) {
                repaint = clipped;
            } else {
                // One rectangle around them all, painted in one go: 10 x 10 at 0,0 and 10 x 10 at
                // 90,0 become 100 x 10, including what lies between.
                SDL_UnionRect(&repaint, &clipped, &repaint);
            }
        }
        if (SDL_RectEmpty(&repaint) == SDL_FALSE) {
            const Rect area{repaint.x, repaint.y, repaint.x + repaint.w, repaint.y + repaint.h};
            repaintLocked(area);
            areas.push_back(area);
            checkShape = true;
        }
        if (areas.empty()) return next;
    } else {
        areas.push_back(Rect{0, 0, frame->w, frame->h});
        repaintLocked(areas.back());
    }
    // Still under mutex_, which invalidate() needs to set the flag, so a request from another
    // thread is either in this paint or kept for the next.
    dirty_ = false;
    present(areas, checkShape);
    if (native_->showPending) {
        native_->showPending = false;
        SDL_ShowWindow(native_->window);
        if (native_->takeFocus) SDL_RaiseWindow(native_->window);
        native_->takeFocus = false;
    }
    return next;
}

void CPaintManagerUI::repaintLocked(const Rect& area) {
    SDL_Surface* frame = native_->frame.get();
    const SDL_Rect clip{area.left, area.top, area.width(), area.height()};
    SDL_SetClipRect(frame, &clip);
    // Cleared to transparent black: what no control paints keeps alpha 0 and falls outside the
    // window's shape. The whole tree is then painted, and the clip rectangle keeps pixels outside
    // the area as they were.
    SDL_FillRect(frame, &clip, 0);
    Canvas canvas(frame, *resources_);
    root_->paintLocked(canvas);
    SDL_SetClipRect(frame, nullptr);
}

void CPaintManagerUI::layoutLocked() {
    // A fixed size of the root wins over the window's; 0 or less means none.
    const int w = root_->fixedWidthLocked() > 0 ? root_->fixedWidthLocked() : native_->width;
    const int h = root_->fixedHeightLocked() > 0 ? root_->fixedHeightLocked() : native_->height;
    root_->setPosLocked({0, 0, w, h});
    relayout_ = false;
    // An animation's frames can be composed over what lies beneath it only when that never
    // changes with the frames: no control is painted over it, and no other animation under it.
    auto overlap = [](const Rect& a, const Rect& b) {
        // Edges that only touch do not overlap: for 0 to 10 and 10 to 20, max(0, 10) < min(10, 20)
        // is false.
        return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
    };
    for (CGifAnimUI* gif : animations_) {
        const Rect r = gif->posLocked();
        bool alone = r.width() > 0 && r.height() > 0;
        bool after = false;
        for (CControlUI* c : paintOrder_) {
            if (c == gif) {
                after = true;
                continue;
            }
            const bool animation = std::find(animations_.begin(), animations_.end(), c) != animations_.end();
            // Ordinary controls painted earlier, such as the parent, may lie beneath; they belong
            // to the backdrop. A control painted later, or another animation wherever it stands in
            // the order, rules composing out.
            if ((after || animation) && overlap(c->posLocked(), r)) {
                alone = false;
                break;
            }
        }
        gif->setComposableLocked(alone);
    }
}

// Copies the areas to the window and, for a shaped window, brings its mask up to date. Each area
// must lie within the frame: its edges are used directly as offsets into the frame, the window
// surface and the mask.
void CPaintManagerUI::present(const std::vector<Rect>& areas, bool checkShape) {
    SDL_Surface* frame = native_->frame.get();
    const std::size_t w = static_cast<std::size_t>(frame->w);
    bool shapeChanged = false;
    if (native_->shaped && native_->shapeMask.size() != w * static_cast<std::size_t>(frame->h)) {
        // The mask has another size only when the frame is new, and its first paint is a full one,
        // so each 2 is replaced below.
        native_->shapeMask.assign(w * static_cast<std::size_t>(frame->h), 2);  // matches nothing: the first shape is always set
        checkShape = true;
    }
    // Asked for on each call, because a resize makes the former surface invalid. Without one the
    // mask and the counter are still kept up, but no pixels reach the window.
    SDL_Surface* screen = SDL_GetWindowSurface(native_->window);
    // The frame's colours are already blended over black, so a 32-bit window surface with red,
    // green and blue where the frame has them takes its rows as they are (the alpha byte is
    // either the window's alpha or unused); any other goes through SDL's conversion.
    const bool rowsAsTheyAre = screen != nullptr && (screen->format->format == SDL_PIXELFORMAT_ARGB8888 ||
                                                     screen->format->format == SDL_PIXELFORMAT_RGB888);
    std::vector<SDL_Rect>& updated = native_->updated;
    updated.clear();
    for (const Rect& area : areas) {
        const std::size_t bytes = static_cast<std::size_t>(area.width()) * 4;
        for (int y = area.top; y < area.bottom; ++y) {
            const auto* from = static_cast<const Uint8*>(frame->pixels) + static_cast<std::size_t>(y) * frame->pitch + area.left * 4;
            if (rowsAsTheyAre) std::memcpy(static_cast<Uint8*>(screen->pixels) + static_cast<std::size_t>(y) * screen->pitch + area.left * 4, from, bytes);
            if (!native_->shaped || !checkShape) continue;
            // The painted pixels are the window; the shape is given again only when it changes.
            const auto* row = reinterpret_cast<const std::uint32_t*>(from);
            std::uint8_t* mask = &native_->shapeMask[static_cast<std::size_t>(y) * w + area.left];
            for (int x = 0; x < area.width(); ++x) {
                // The alpha is the top byte, so this tests for alpha above 0: 0x01000000 is inside
                // the window, 0x00FFFFFF is not.
                const auto in = static_cast<std::uint8_t>(row[x] > 0x00FFFFFFu);
                shapeChanged |= mask[x] != in;
                mask[x] = in;
            }
        }
        SDL_Rect rect{area.left, area.top, area.width(), area.height()};
        if (screen != nullptr && !rowsAsTheyAre) {
            // Copied as is; with blending, the old window contents would show through where alpha
            // is low. SDL writes the clipped rectangle back into its last argument, so it gets a
            // copy and rect stays whole.
            SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
            SDL_Rect to = rect;
            SDL_BlitSurface(frame, &rect, screen, &to);
        }
        updated.push_back(rect);
    }
    ++presented_;

    if (shapeChanged) {
        // The default mode takes pixels with an alpha of at least 1, the same test as the mask's.
        SDL_WindowShapeMode mode{};
        mode.mode = ShapeModeDefault;
        SDL_SetWindowShape(native_->window, frame, &mode);
    }
    if (screen == nullptr) return;
    SDL_UpdateWindowSurfaceRects(native_->window, updated.data(), static_cast<int>(updated.size()));
}

void CPaintManagerUI::keepLastFrameLocked() {
    if (!native_ || !native_->frame) return;
    // Locks mutex_ again although the caller holds it, so the mutex must be a recursive one.
    last_ = LastPresentedFrame();
}

// Returns a copy, so the caller may keep it while painting goes on; last_ serves once the frame is
// gone, after a resize or a close.
Frame CPaintManagerUI::LastPresentedFrame() const {
    std::lock_guard lock(mutex_);
    // Between paints the frame holds exactly what was presented last.
    if (!native_ || !native_->frame) return last_;
    const SDL_Surface* frame = native_->frame.get();
    Frame f;
    f.width = frame->w;
    f.height = frame->h;
    f.pixels.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
    for (int y = 0; y < f.height; ++y) {
        // Rows are copied one at a time because SDL may pad them, while the result is packed: row
        // y starts at y * width.
        std::memcpy(&f.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width)],
                    static_cast<const Uint8*>(frame->pixels) + static_cast<std::size_t>(y) * frame->pitch,
                    static_cast<std::size_t>(f.width) * 4);
    }
    return f;
}

std::uint64_t CPaintManagerUI::PresentedFrameCount() const {
    std::lock_guard lock(mutex_);
    return presented_;
}

}  // namespace ui

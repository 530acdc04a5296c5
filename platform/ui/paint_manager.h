#pragma once
// The paint manager: one per skinned window. It owns the native window (native_window.h), the
// control tree built from the skin, the fonts and the decoded images, and paints on the window's
// thread only when something changed (a label was set, a layout changed, an animation frame is
// due). Each frame is composed in memory and handed to the native window.
//
// POSIX without a display: set SDL_VIDEODRIVER=offscreen; everything is drawn the same way. The
// last presented frame can be read back (LastPresentedFrame) for tests.
//
// Threads: made and used on the window's thread, except where an operation says "any thread".

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/skin_builder.h"
#include "platform/ui/window.h"

namespace ui {

// The module whose resources hold the skin and images. The resources are always the ones linked
// into the module that holds the toolkit (resources.h), so no lookup depends on the order of
// start-up; the value is kept for callers that ask.
using ModuleInstance = void*;

// One presented frame, row by row, each pixel 0xAARRGGBB: the colour as the window shows it
// (blended over black), and alpha telling how much of the pixel was painted (0: none, so not part
// of a shaped window).
struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

class CGifAnimUI;
class NativeWindow;

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();  // closes the native window
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Any thread, before windows are made.
    static void SetInstance(ModuleInstance instance);
    static ModuleInstance GetInstance();

    // Runs the calling thread's message loop until the quit message (runMessageLoop).
    static void MessageLoop();

    // The control of that skin name, or none. Any thread (the tree never changes once built).
    CControlUI* FindControl(std::string_view name) const;

    CControlUI* GetRoot() const { return root_.get(); }

    // --- Used by WindowImplBase and the controls ----------------------------------------------

    // Makes the native window (borderless, hidden) for `owner`; with `shaped`, what is not painted
    // is not part of the window (where the platform can shape windows; elsewhere it shows black).
    // False when the window cannot be made; `error` says why.
    bool createNativeWindow(WindowHandle owner, std::string_view title, int x, int y, int width, int height,
                            bool toolWindow, bool shaped, std::string& error);
    // Takes the built skin: fonts are opened, images decoded, the window resized to the skin's
    // size. False with `error` when a font or an image cannot be used.
    bool attachSkin(SkinBuild skin, std::string& error);

    // Closes the native window; the controls stay until the manager goes (other threads may still
    // set texts), but nothing is painted any more.
    void closeNativeWindow();
    void toggleMaximised();
    void centerOnScreen();
    // Hides at once; shows with the next paint (on the window's thread's loop).
    void show(bool visible, bool takeFocus);
    void resize(int width, int height);
    Rect windowRect() const;  // on the screen

    // Guards every control's state; painting holds it. Any thread.
    std::recursive_mutex& lock() const { return mutex_; }
    // Asks the window's thread to paint (and lay out, when `relayout`). Any thread.
    void invalidate(bool relayout = false);

    // Opened fonts and decoded images, for painting (lock held).
    struct Resources;
    Resources& resources() const { return *resources_; }

    // Paints now if anything is pending; returns when the next animation frame is due. Window's
    // thread; called by the native window's backend from the thread's message loop.
    std::chrono::steady_clock::time_point paintIfDue(std::chrono::steady_clock::time_point now);

    // Test hook. Any thread.
    Frame LastPresentedFrame() const;
    std::uint64_t PresentedFrameCount() const;

private:
    void layoutLocked();  // window's thread, lock held; also decides which animations compose their frames
    void repaintLocked(const Rect& area);  // paints the controls within the area of the frame; lock held

    mutable std::recursive_mutex mutex_;
    std::unique_ptr<NativeWindow> native_;
    Bitmap frame_;              // what the controls painted, as presented last; under mutex_
    bool showPending_ = false;  // under mutex_
    bool takeFocus_ = false;
    // Kept between paints so that an animation frame allocates nothing.
    std::vector<CGifAnimUI*> moved_;
    std::vector<Rect> areas_;
    std::unique_ptr<Resources> resources_;
    std::unique_ptr<CControlUI> root_;
    std::vector<CGifAnimUI*> animations_;
    std::vector<CControlUI*> paintOrder_;  // every control, in the order they are painted
    bool dirty_ = true;     // under mutex_
    bool relayout_ = true;  // under mutex_
    std::uint64_t presented_ = 0;  // under mutex_
};

}  // namespace ui

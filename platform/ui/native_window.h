#pragma once
// The window on the screen that shows a paint manager's frames: an SDL2 window
// (posix/native_window_sdl.cpp) or the skinned window's own Win32 window, layered, drawn with
// UpdateLayeredWindow (win32/native_window_win.cpp). Internal to the toolkit.
//
// The backend drives the paint manager: when a paint was asked for (requestPaint) or the next
// animation frame is due, it calls CPaintManagerUI::paintIfDue on the window's thread, from the
// thread's message loop.
//
// Threads: the window's thread, except requestPaint (any thread, also with the paint manager's
// lock held).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/window.h"

namespace ui {

class CPaintManagerUI;

struct NativeWindowSpec {
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    bool toolWindow = false;  // kept off the taskbar
    bool shaped = false;      // what is not painted is not part of the window
};

class NativeWindow {
public:
    // Makes the window, hidden, for the toolkit window `owner` whose frames `manager` paints.
    // None, with `error`, when no window can be made (no display, another thread drives it).
    static std::unique_ptr<NativeWindow> make(CPaintManagerUI& manager, WindowHandle owner, const NativeWindowSpec& spec,
                                              std::string& error);
    ~NativeWindow();  // closes the window; no paint runs for it afterwards
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    int width() const;
    int height() const;
    void resize(int width, int height);
    void centerOnScreen();
    void toggleMaximised();
    Rect screenRect() const;

    // Shows the frame's areas (rectangles within it) on the screen. `checkShape` false when the
    // painted pixels there are known to be the ones shown before.
    void present(const Bitmap& frame, const std::vector<Rect>& areas, bool checkShape);
    void show(bool takeFocus);  // maps the window now, with what was presented
    void hide();

    // Asks the window's thread for a paintIfDue soon. Any thread.
    void requestPaint();
    // The next animation frame is due then (max(): none); the window's thread.
    void paintAgainAt(std::chrono::steady_clock::time_point due);

    struct State;

private:
    explicit NativeWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ui

// The native window on Windows is the skinned window's own window: its caption and frame go, and
// it becomes a layered window whose every pixel, alpha included, comes from the frame through
// UpdateLayeredWindow. Unpainted pixels are then not part of it: clicks go through them to what
// lies beneath, as with a shaped window.
#include "platform/ui/native_window.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/resources.h"
#include "platform/ui/win32/resources_win.h"
#include "platform/ui/win32/window_win.h"
#include "platform/ui/win32/dib_win.h"  // after window_win.h, which brings <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace ui {

using Clock = std::chrono::steady_clock;

namespace {

// Paints asked for from any thread; posted once until the paint has run.
constexpr UINT kPaintRequest = WM_APP + 0x3F02;
constexpr UINT_PTR kFrameTimer = 0x4C4C;

struct Dib {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    std::uint32_t* bits = nullptr;
    int width = 0, height = 0;

    Dib() = default;
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    ~Dib() { release(); }

    void release() {
        if (dc != nullptr) {
            if (previous != nullptr) ::SelectObject(dc, previous);
            ::DeleteDC(dc);
        }
        if (bitmap != nullptr) ::DeleteObject(bitmap);
        dc = nullptr;
        bitmap = nullptr;
        previous = nullptr;
        bits = nullptr;
        width = height = 0;
    }

    bool make(int w, int h) {
        release();
        dc = ::CreateCompatibleDC(nullptr);
        bitmap = dc != nullptr ? win32::createTopDownDib(dc, w, h, bits) : nullptr;
        if (bitmap == nullptr) {
            release();
            return false;
        }
        previous = ::SelectObject(dc, bitmap);
        width = w;
        height = h;
        return true;
    }
};

// The icon resource `number` at the size of the system's `metric`.
HICON loadIcon(int number, int metric) {
    const int size = ::GetSystemMetrics(metric);
    return static_cast<HICON>(::LoadImageW(static_cast<HMODULE>(resourceModule()), MAKEINTRESOURCEW(number), IMAGE_ICON,
                                           size, size, 0));
}

}  // namespace

struct NativeWindow::State {
    CPaintManagerUI* manager = nullptr;
    HWND hwnd = nullptr;
    bool shaped = false;
    int width = 0, height = 0;
    Dib dib;
    std::atomic<bool> paintAsked{false};
    Clock::time_point timerDue = Clock::time_point::max();
    HICON icons[2] = {nullptr, nullptr};
    win32::MessageFilter filter;

    ~State() {
        win32::setMessageFilter(hwnd, nullptr);
        ::KillTimer(hwnd, kFrameTimer);
        for (HICON icon : icons) {
            if (icon != nullptr) ::DestroyIcon(icon);
        }
    }

    bool handle(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
        switch (message) {
            case kPaintRequest:
                paintAsked = false;
                manager->paintIfDue(Clock::now());
                result = 0;
                return true;
            case WM_TIMER:
                if (wParam != kFrameTimer) return false;
                // The system's timer repeats: stopped here, so that "no timer" is what timerDue
                // says when paintIfDue asks for none (or sets the next one).
                ::KillTimer(hwnd, kFrameTimer);
                timerDue = Clock::time_point::max();
                manager->paintIfDue(Clock::now());
                result = 0;
                return true;
            case WM_NCHITTEST:
                // No caption, so the whole window is one: it can be dragged, and a double click is
                // a double click on the frame.
                result = HTCAPTION;
                return true;
            case WM_ERASEBKGND:
                result = 1;
                return true;
            case WM_PAINT:
                // The system keeps what UpdateLayeredWindow gave it; nothing to draw here.
                ::ValidateRect(hwnd, nullptr);
                result = 0;
                return true;
            default:
                return false;
        }
    }
};

NativeWindow::NativeWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
NativeWindow::~NativeWindow() = default;

std::unique_ptr<NativeWindow> NativeWindow::make(CPaintManagerUI& manager, WindowHandle owner, const NativeWindowSpec& spec,
                                                 std::string& error) {
    const HWND hwnd = win32::toHwnd(owner);
    if (!owner || ::IsWindow(hwnd) == FALSE || ::GetWindowThreadProcessId(hwnd, nullptr) != ::GetCurrentThreadId()) {
        error = "a skinned window is made on its own thread";
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->manager = &manager;
    state->hwnd = hwnd;
    state->shaped = spec.shaped;
    state->width = spec.width;
    state->height = spec.height;
    if (!state->dib.make(spec.width, spec.height)) {
        error = "cannot make the window's bitmap";
        return nullptr;
    }
    // No caption and no frame; minimising, maximising and the system menu stay.
    LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
    style &= ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME | WS_BORDER | WS_DLGFRAME | WS_VISIBLE);
    style |= WS_POPUP;
    ::SetWindowLongPtrW(hwnd, GWL_STYLE, style);
    LONG_PTR exStyle = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_LAYERED;
    if (spec.toolWindow) exStyle |= WS_EX_TOOLWINDOW;
    ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, exStyle);
    ::SetWindowPos(hwnd, nullptr, spec.x, spec.y, spec.width, spec.height,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // The program's icon is its lowest-numbered icon resource.
    if (const auto icons = resourceNumbers("ICON"); !icons.empty()) {
        state->icons[0] = loadIcon(icons.front(), SM_CXICON);
        state->icons[1] = loadIcon(icons.front(), SM_CXSMICON);
    }
    if (state->icons[0] != nullptr) ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state->icons[0]));
    if (state->icons[1] != nullptr) ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(state->icons[1]));
    State* raw = state.get();
    state->filter = [raw](UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
        return raw->handle(message, wParam, lParam, result);
    };
    win32::setMessageFilter(hwnd, &state->filter);
    return std::unique_ptr<NativeWindow>(new NativeWindow(std::move(state)));
}

int NativeWindow::width() const { return state_->width; }
int NativeWindow::height() const { return state_->height; }

void NativeWindow::resize(int width, int height) {
    State& s = *state_;
    if (!s.dib.make(width, height)) return;
    s.width = width;
    s.height = height;
    ::SetWindowPos(s.hwnd, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

void NativeWindow::centerOnScreen() {
    State& s = *state_;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromWindow(s.hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor) == FALSE) return;
    const RECT& work = monitor.rcWork;
    const int x = work.left + (work.right - work.left - s.width) / 2;
    const int y = work.top + (work.bottom - work.top - s.height) / 2;
    ::SetWindowPos(s.hwnd, nullptr, x, y, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
}

void NativeWindow::toggleMaximised() {
    ::ShowWindow(state_->hwnd, ::IsZoomed(state_->hwnd) != FALSE ? SW_RESTORE : SW_MAXIMIZE);
}

Rect NativeWindow::screenRect() const {
    RECT r{};
    ::GetWindowRect(state_->hwnd, &r);
    return {r.left, r.top, r.left + state_->width, r.top + state_->height};
}

void NativeWindow::present(const Bitmap& frame, const std::vector<Rect>& areas, bool) {
    State& s = *state_;
    if (s.dib.bits == nullptr || frame.width != s.dib.width || frame.height != s.dib.height) return;
    Rect dirty;
    for (const Rect& area : areas) {
        const Rect r = intersection(area, frame.bounds());
        if (r.empty()) continue;
        dirty = unionOf(dirty, r);
        for (int y = r.top; y < r.bottom; ++y) {
            std::uint32_t* to = s.dib.bits + static_cast<std::size_t>(y) * s.dib.width + r.left;
            std::memcpy(to, frame.row(y) + r.left, static_cast<std::size_t>(r.width()) * 4);
            // Without a shape the window is all there: unpainted pixels show black.
            if (!s.shaped) {
                for (int x = 0; x < r.width(); ++x) to[x] |= 0xFF000000u;
            }
        }
    }
    if (dirty.empty()) return;
    SIZE size{s.dib.width, s.dib.height};
    POINT source{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    RECT changed{dirty.left, dirty.top, dirty.right, dirty.bottom};
    UPDATELAYEREDWINDOWINFO info{};
    info.cbSize = sizeof info;
    info.psize = &size;
    info.hdcSrc = s.dib.dc;
    info.pptSrc = &source;
    info.pblend = &blend;
    info.dwFlags = ULW_ALPHA;
    info.prcDirty = &changed;
    if (::UpdateLayeredWindowIndirect(s.hwnd, &info) == FALSE) {
        ::UpdateLayeredWindow(s.hwnd, nullptr, nullptr, &size, s.dib.dc, &source, 0, &blend, ULW_ALPHA);
    }
}

void NativeWindow::show(bool takeFocus) {
    ::ShowWindow(state_->hwnd, takeFocus ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (takeFocus) ::SetForegroundWindow(state_->hwnd);
}

void NativeWindow::hide() { ::ShowWindow(state_->hwnd, SW_HIDE); }

void NativeWindow::requestPaint() {
    // A request the queue would not take is not pending: the next one posts again.
    if (!state_->paintAsked.exchange(true) && ::PostMessageW(state_->hwnd, kPaintRequest, 0, 0) == FALSE) {
        state_->paintAsked = false;
    }
}

void NativeWindow::paintAgainAt(Clock::time_point due) {
    State& s = *state_;
    if (due == s.timerDue) return;
    s.timerDue = due;
    if (due == Clock::time_point::max()) {
        ::KillTimer(s.hwnd, kFrameTimer);
        return;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    ::SetTimer(s.hwnd, kFrameTimer, static_cast<UINT>(std::clamp<long long>(ms, USER_TIMER_MINIMUM, 1'000'000)), nullptr);
}

}  // namespace ui

#pragma once
// The toolkit's window-message core. A window belongs to the thread that created it; that thread
// handles every message of the window, in its message loop or directly. On Windows these are the
// system's own windows and message queues (a window handle is an HWND; sendMessage is
// SendMessageW, the loop is GetMessageW's); on POSIX the toolkit keeps its own queues with the
// same rules:
//
// - sendMessage from the window's own thread calls the handler at once; from another thread it
//   queues the message for the window's thread and blocks until the handler has returned. While
//   it blocks, the sender serves messages sent to its own windows, so two threads that send to
//   each other do not deadlock.
// - A message to a destroyed window, or to one whose thread has ended, is answered with 0 at once,
//   also when the sender was already waiting for it.
// - runMessageLoop serves sent messages, posted messages and the thread's event source until the
//   quit message arrives. Nested modal loops (message boxes) serve sent messages and the thread's
//   event source (so its windows keep painting); on POSIX not posted messages, while on Windows
//   they are the system's modal loops, which dispatch posted messages too (a quit message that
//   arrives meanwhile is kept for the outer loop).
//
// All functions are safe from any thread. Nothing here throws.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ui {

// Message numbers the toolkit uses (the Windows values).
inline constexpr std::uint32_t WM_CREATE = 0x0001;   // first message, from Create; -1 refuses the window
inline constexpr std::uint32_t WM_DESTROY = 0x0002;  // the window is being destroyed
inline constexpr std::uint32_t WM_CLOSE = 0x0010;    // the user asks to close the window
inline constexpr std::uint32_t WM_NCLBUTTONDBLCLK = 0x00A3;  // double click on the frame
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;     // wParam: the key (VK_ values below)
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;   // lParam: x in the low 16 bits, y above
inline constexpr std::uintptr_t VK_RETURN = 0x0D;
inline constexpr std::uintptr_t VK_ESCAPE = 0x1B;
inline constexpr std::uintptr_t VK_SPACE = 0x20;
inline constexpr std::uint32_t WM_USER = 0x0400;

// Window styles accepted by Create. Every skinned window is borderless (its caption and frame are
// removed); WS_VISIBLE shows it at once, WS_EX_TOOLWINDOW keeps it off the taskbar where the
// desktop allows.
inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x00000080;

// Opaque window handle; the default value names no window.
struct WindowHandle {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(WindowHandle, WindowHandle) = default;
};

class CWindowWnd {
public:
    CWindowWnd() = default;
    virtual ~CWindowWnd();  // destroys the window if it still exists (without OnFinalMessage)
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    WindowHandle GetHWND() const { return handle_; }

    // The name the window's class is registered under (Windows); the skinned windows name theirs.
    virtual const char* GetWindowClassName() const { return "ToolkitWindow"; }

    // Makes the window (Windows: a message-only window); it belongs to the calling thread from
    // now on. False when it exists.
    bool Create();

    // Makes the window as above, remembers title, styles and place, then handles WM_CREATE
    // (where a skinned window builds itself) and shows it when the style has WS_VISIBLE. The
    // handle, or an empty one when the window exists already or WM_CREATE answered -1 (then the
    // window is destroyed again, with OnFinalMessage). `menu` is unused.
    WindowHandle Create(WindowHandle parent, std::string_view title, std::uint32_t style, std::uint32_t exStyle,
                        int x, int y, int width, int height, std::uintptr_t menu = 0);

    // Centres the window on the screen / shows or hides it. The base only remembers the request;
    // a skinned window moves its native window. Window's thread.
    virtual void CenterWindow();
    virtual void ShowWindow(bool show = true, bool takeFocus = true);

    // What Create was given (window's thread).
    struct Placement {
        std::string title;
        std::uint32_t style = 0, exStyle = 0;
        int x = 0, y = 0, width = 0, height = 0;
        bool visible = false;
    };
    const Placement& placement() const { return placement_; }

    // Destroys the window: WM_DESTROY is handled, later messages get 0, waiting senders are answered
    // with 0, and OnFinalMessage runs last (it may delete the object). From another thread the request is
    // sent to the window's thread.
    void Destroy();

    // Handles one message on the window's thread; the result goes back to the sender. The base
    // gives the platform's default handling (Windows: DefWindowProcW; POSIX: 0).
    virtual std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    // Called on the window's thread once the window is destroyed.
    virtual void OnFinalMessage(WindowHandle window);

protected:
    Placement placement_;

private:
    friend struct WindowAccess;  // the platform's message core
    WindowHandle handle_;
};

// Handles the message on the window's thread and returns the handler's result; 0 when the window
// does not exist (any more) or its thread has ended.
std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Queues the message for the window's message loop and returns at once. False when the window
// does not exist or its thread has ended.
bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Asks the calling thread's message loop to end with the code.
void postQuitMessage(int code);

// Runs the calling thread's message loop until the quit message; returns its code.
int runMessageLoop();

#if !defined(_WIN32)
// Something besides window messages that a thread's message loop serves, such as a display's
// events. The loop calls waitForEvents when it has nothing else to do, then dispatchEvents.
// wake() is called from any thread, also with the toolkit's lock held (so it must not call into
// the toolkit), and must make a waitForEvents in progress, or the next one, return at once.
class EventSource {
public:
    virtual ~EventSource() = default;
    virtual void waitForEvents() = 0;
    virtual void dispatchEvents() = 0;
    virtual void wake() = 0;
};

// Sets the calling thread's event source (not owned; none to remove it). On Windows the display's
// events are window messages already.
void setEventSource(EventSource* source);
#endif

// A nested loop on the calling thread that serves sent messages and the thread's event source
// until finish() is called, from any thread. Used by modal windows such as message boxes.
class ModalLoop {
public:
    ModalLoop();
    ~ModalLoop();
    ModalLoop(const ModalLoop&) = delete;
    ModalLoop& operator=(const ModalLoop&) = delete;

    void run();     // on the thread that made the loop
    void finish();  // any thread

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ui

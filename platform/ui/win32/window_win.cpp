// The message core on Windows: every toolkit window is a window of the system, its messages go
// through the system's queues, and the loop is GetMessageW's.
#include "platform/ui/win32/resources_win.h"
#include "platform/ui/window.h"
#include "platform/ui/win32/window_win.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "platform/win32/wide_text_win.h"

namespace ui {

namespace {

// Asks a window's own thread to destroy it; never reaches HandleMessage.
constexpr UINT kDestroyRequest = WM_APP + 0x3F01;
constexpr const wchar_t* kFilterProperty = L"LoginLoader.MessageFilter";
constexpr const char* kMessageOnlyClass = "ToolkitMessageWindow";

}  // namespace

struct WindowAccess {
    static void setHandle(CWindowWnd& window, WindowHandle handle) { window.handle_ = handle; }
};

namespace {

LRESULT CALLBACK windowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* window = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
        WindowAccess::setHandle(*window, win32::fromHwnd(hwnd));
        // The system's part of the making; the window's own starts with WM_CREATE.
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    if (message == kDestroyRequest) {
        ::DestroyWindow(hwnd);
        return 0;
    }
    auto* window = reinterpret_cast<CWindowWnd*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    if (auto* filter = static_cast<win32::MessageFilter*>(::GetPropW(hwnd, kFilterProperty)); filter != nullptr) {
        LRESULT result = 0;
        if ((*filter)(message, wParam, lParam, result)) return result;
    }
    if (message == WM_NCDESTROY) {
        // The window is gone: nothing reaches the object any more, and it may delete itself.
        ::RemovePropW(hwnd, kFilterProperty);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        const WindowHandle handle = window->GetHWND();
        WindowAccess::setHandle(*window, {});
        window->OnFinalMessage(handle);
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return static_cast<LRESULT>(window->HandleMessage(message, wParam, lParam));
}

// The module the window classes belong to: the one whose resources the toolkit reads.
HINSTANCE module() { return static_cast<HINSTANCE>(resourceModule()); }

// Registers the class once per name; the toolkit's windows all share one procedure.
bool registerClass(const std::wstring& name) {
    static std::mutex mutex;
    static std::set<std::wstring> registered;
    std::lock_guard lock(mutex);
    if (registered.contains(name)) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = windowProcedure;
    wc.hInstance = module();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name.c_str();
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    registered.insert(name);
    return true;
}

bool exists(WindowHandle handle) { return handle && ::IsWindow(win32::toHwnd(handle)) != FALSE; }

}  // namespace

namespace win32 {

void setMessageFilter(HWND window, MessageFilter* filter) {
    if (filter != nullptr) {
        ::SetPropW(window, kFilterProperty, filter);
    } else {
        ::RemovePropW(window, kFilterProperty);
    }
}

}  // namespace win32

// --- CWindowWnd ------------------------------------------------------------------------------

CWindowWnd::~CWindowWnd() {
    if (!exists(handle_)) return;
    const HWND hwnd = win32::toHwnd(handle_);
    // Nothing reaches this object any more; the window itself goes on its own thread.
    ::RemovePropW(hwnd, kFilterProperty);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (::GetWindowThreadProcessId(hwnd, nullptr) == ::GetCurrentThreadId()) {
        ::DestroyWindow(hwnd);
    } else {
        ::PostMessageW(hwnd, kDestroyRequest, 0, 0);
    }
}

bool CWindowWnd::Create() {
    if (exists(handle_)) return false;
    const std::wstring name = platform::win32::toWideLenient(kMessageOnlyClass);
    if (!registerClass(name)) return false;
    return ::CreateWindowExW(0, name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module(), this) != nullptr;
}

WindowHandle CWindowWnd::Create(WindowHandle parent, std::string_view title, std::uint32_t style, std::uint32_t exStyle,
                               int x, int y, int width, int height, std::uintptr_t menu) {
    if (exists(handle_)) return {};
    const std::wstring name = platform::win32::toWideLenient(GetWindowClassName());
    if (!registerClass(name)) return {};
    placement_ = Placement{std::string(title), style, exStyle, x, y, width, height, false};
    const std::wstring wideTitle = platform::win32::toWideLenient(title);
    // WM_CREATE is handled inside; when it refuses the window, the system destroys it again and
    // OnFinalMessage may have deleted this object.
    const HWND hwnd = ::CreateWindowExW(exStyle, name.c_str(), wideTitle.c_str(), style & ~static_cast<DWORD>(WS_VISIBLE), x, y,
                                        width, height, win32::toHwnd(parent), reinterpret_cast<HMENU>(menu),
                                        module(), this);
    if (hwnd == nullptr) return {};
    const WindowHandle handle = win32::fromHwnd(hwnd);
    if ((style & WS_VISIBLE) != 0) ShowWindow(true, false);
    return handle;
}

void CWindowWnd::CenterWindow() {}

void CWindowWnd::ShowWindow(bool show, bool) { placement_.visible = show; }

void CWindowWnd::Destroy() {
    if (!exists(handle_)) return;
    const HWND hwnd = win32::toHwnd(handle_);
    if (::GetWindowThreadProcessId(hwnd, nullptr) == ::GetCurrentThreadId()) {
        ::DestroyWindow(hwnd);
    } else {
        ::SendMessageW(hwnd, kDestroyRequest, 0, 0);
    }
}

std::intptr_t CWindowWnd::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return static_cast<std::intptr_t>(::DefWindowProcW(win32::toHwnd(handle_), message, wParam, lParam));
}

void CWindowWnd::OnFinalMessage(WindowHandle) {}

// --- Messages --------------------------------------------------------------------------------

std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!window) return 0;
    return static_cast<std::intptr_t>(::SendMessageW(win32::toHwnd(window), message, wParam, lParam));
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return window && ::PostMessageW(win32::toHwnd(window), message, wParam, lParam) != FALSE;
}

void postQuitMessage(int code) { ::PostQuitMessage(code); }

int runMessageLoop() {
    MSG msg;
    for (;;) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(msg.wParam);
        if (got == -1) return 0;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// --- ModalLoop -------------------------------------------------------------------------------

struct ModalLoop::State {
    HANDLE finishedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> finished{false};
    ~State() {
        if (finishedEvent != nullptr) ::CloseHandle(finishedEvent);
    }
};

ModalLoop::ModalLoop() : state_(std::make_shared<State>()) {}

ModalLoop::~ModalLoop() = default;

void ModalLoop::run() {
    bool quit = false;
    WPARAM quitCode = 0;
    while (!state_->finished) {
        ::MsgWaitForMultipleObjectsEx(1, &state_->finishedEvent, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (!state_->finished && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            if (msg.message == WM_QUIT) {
                // For the outer loop, once this one is done, as the system's own modal loops do.
                quit = true;
                quitCode = msg.wParam;
                continue;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
}

void ModalLoop::finish() {
    state_->finished = true;
    ::SetEvent(state_->finishedEvent);
}

}  // namespace ui

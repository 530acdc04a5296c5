#pragma once
// The toolkit's windows as Win32 windows: what the rest of the Windows backend needs of the
// message core. Internal to the toolkit; include after the toolkit's own headers (<windows.h>
// makes macros of the message names they define).

#include "platform/ui/window.h"

#include <windows.h>

#include <functional>

namespace ui::win32 {

inline HWND toHwnd(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.id)); }
inline WindowHandle fromHwnd(HWND hwnd) { return WindowHandle{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd))}; }

// Sees a window's messages before its HandleMessage does; true when it handled one, with the
// result in `result`.
using MessageFilter = std::function<bool(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)>;

// Installs the filter for the window (none: removes it). The filter must outlive its
// installation. On the window's thread.
void setMessageFilter(HWND window, MessageFilter* filter);

}  // namespace ui::win32

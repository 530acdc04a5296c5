#include <windows.h>

#include <string>
#include <string_view>

#include "platform/win32/wide_text_win.h"

namespace platform {

void writeNativeDebugOutput(std::string_view text) {
    // The wide form, so that a debugger shows the Chinese texts on any system code page.
    const std::wstring wide = win32::toWideLenient(text);
    ::OutputDebugStringW(wide.c_str());
}

}  // namespace platform

#include <windows.h>

#include <string>

#include "platform/module.h"
#include "platform/win32/wide_text_win.h"

namespace platform {

std::string moduleFileName() {
    // The name may be longer than MAX_PATH; the call says so by filling the buffer.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return win32::toUtf8(buffer);
        }
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform

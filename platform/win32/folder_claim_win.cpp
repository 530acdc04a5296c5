#include <windows.h>

#include <string>

#include "platform/folder_claim.h"
#include "platform/win32/wide_text_win.h"

namespace platform {

std::string normalisedClaimFolder(std::string_view folder) {
    const std::optional<std::wstring> wide = win32::toWidePath(folder);
    if (!wide || wide->empty()) return {};
    // The system's own folding: absolute against the current folder, "/" as "\", "." and ".."
    // parts and repeated separators resolved.
    const DWORD size = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(wide->c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return {};
    full.resize(length);
    // "C:\" keeps its separator; any other folder loses a closing one.
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    // File names compare without letter case, by a rule that no user's locale changes.
    const int upperLength = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(),
                                            static_cast<int>(full.size()), nullptr, 0, nullptr,
                                            nullptr, 0);
    if (upperLength <= 0) return {};
    std::wstring upper(static_cast<std::size_t>(upperLength), L'\0');
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(),
                        static_cast<int>(full.size()), upper.data(), upperLength, nullptr, nullptr,
                        0) != upperLength) {
        return {};
    }
    return win32::toUtf8(upper);
}

}  // namespace platform

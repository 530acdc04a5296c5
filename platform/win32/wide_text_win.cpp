/*
 * Converts between UTF-8 and UTF-16 with the Win32 calls, measuring first and then filling a
 * string of exactly that length. The strict and lenient forms share convert and differ in the
 * flags, and toWidePath builds on toWide.
 */
#include <windows.h>

#include <climits>

#include "platform/win32/wide_text_win.h"

namespace platform::win32 {
namespace {

std::optional<std::wstring> convert(std::string_view utf8, DWORD flags) {
    // The system call rejects a zero length, so empty text is answered here as a success, distinct
    // from nullopt.
    if (utf8.empty()) return std::wstring();
    if (utf8.size() > INT_MAX) return std::nullopt;
    const int size = static_cast<int>(utf8.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, wide.data(), length) != length) {
        return std::nullopt;
    }
    return wide;
}

}  // namespace

std::optional<std::wstring> toWide(std::string_view utf8) {
    // An embedded NUL would survive the conversion but end the name early in calls that take
    // terminated strings.
    if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
    return convert(utf8, MB_ERR_INVALID_CHARS);
}

std::wstring toWideLenient(std::string_view utf8) { return convert(utf8, 0).value_or(std::wstring()); }

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int size = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::optional<std::wstring> toWidePath(std::string_view utf8) {
    std::optional<std::wstring> wide = toWide(utf8);
    if (wide) {
        for (wchar_t& c : *wide) {
            if (c == L'/') c = L'\\';
        }
    }
    return wide;
}

}  // namespace platform::win32

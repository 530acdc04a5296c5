#pragma once
// UTF-8 inside the program, UTF-16 at the Win32 boundary. Internal to platform/win32.

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

// The UTF-16 form of a UTF-8 text. None when the text is not valid UTF-8 or holds a NUL byte
// (a path or name that cannot be said to the system as it is).
std::optional<std::wstring> toWide(std::string_view utf8);

// As toWide, for texts shown to a person: invalid sequences become U+FFFD instead of failing.
std::wstring toWideLenient(std::string_view utf8);

// The UTF-8 form of a UTF-16 text (unpaired surrogates become U+FFFD).
std::string toUtf8(std::wstring_view wide);

// The UTF-16 form of a path: every "/" turned into "\" first. None as toWide.
std::optional<std::wstring> toWidePath(std::string_view utf8);

}  // namespace platform::win32

#pragma once
// Small text helpers for protocol words (URL schemes, HTTP header names and values), which
// compare in ASCII without regard to letter case. Nothing here allocates or throws.

#include <string_view>

// True when both hold the same characters, ASCII letters compared without regard to case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The text without the spaces and tabs around it.
std::string_view trimmed(std::string_view text);

// True when the text holds a control byte (below 0x20, or 0x7F): one that could break a line or
// a header it goes into.
bool holdsControlByte(std::string_view text);

// True when the bytes are well-formed UTF-8: no overlong forms, surrogates or code points beyond
// Unicode.
bool isValidUtf8(std::string_view text);

#pragma once
// Reading the small signed text documents (list signatures, the root, the timestamp): lines
// ending in LF, a CR before it dropped, the last line perhaps without one, and fields of the form
// "<keyword> <value>". Pure functions; nothing throws.

#include <optional>
#include <string_view>

// Cuts the next line off `rest` (the line end dropped, a CR before the LF too). False when
// nothing is left.
bool nextTextLine(std::string_view& rest, std::string_view& line);

// The value of "<keyword> <value>" (a value of at least one byte), or none when the line is not
// that.
std::optional<std::string_view> textField(std::string_view line, std::string_view keyword);

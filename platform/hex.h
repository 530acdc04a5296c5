#pragma once
// Bytes written as hexadecimal digits, as keys, digests and signatures are kept in texts and
// settings. Pure functions; nothing throws.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The value of one hexadecimal digit (either case), or -1.
int hexValue(char c) noexcept;

// Reads exactly 2 * out.size() hexadecimal digits (either case) into `out`. False, with `out`
// unspecified, for any other text.
bool decodeHex(std::string_view text, std::span<unsigned char> out) noexcept;

// Two lowercase hexadecimal digits per byte.
std::string encodeHex(std::span<const unsigned char> bytes);

}  // namespace platform

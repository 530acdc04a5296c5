#include "transfer/game_path_rule.h"

#include <array>
#include <cstdint>

#include "transfer/game_folder.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when `part` names a device: its text before the first dot, without the blanks Windows
// drops before it, is one of the reserved names in any letter case. Windows also counts COM and
// LPT with a superscript digit, and the console's own names.
bool isDeviceName(std::string_view part) {
    std::string_view stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper;
    for (const char c : stem) upper += upperAscii(c);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
        upper == "CONIN$" || upper == "CONOUT$") {
        return true;
    }
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) {
        return false;
    }
    const std::string_view number = std::string_view(upper).substr(3);
    if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
    // "¹", "²", "³" in UTF-8.
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// UTF-16 units of a UTF-8 text: one per character, two for one beyond the BMP. A stray byte
// counts as one character, as the conversion would replace it.
std::size_t utf16Units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The next code point of `text` from `at`, which it moves past; a byte that begins no valid
// sequence stands for itself (and can fold to nothing else).
std::uint32_t nextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                                                     : (lead >> 3) == 0x1E ? 4 : 0;
    if (length <= 1 || at + length > text.size()) {
        ++at;
        return length == 1 ? lead : 0xFFFFFFFF;
    }
    std::uint32_t point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return 0xFFFFFFFF;
        }
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    at += length;
    return point;
}

// The lower-case letter of `c` in the scripts caseFoldedKey folds; `c` itself otherwise.
std::uint32_t foldCase(std::uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1, not "×"
    if (c == 0x178) return 0xFF;                                // "Ÿ"
    // Latin Extended-A pairs: even upper, odd lower, except the stretches that run odd first.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149) {
        const bool oddFirst = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddFirst ? c % 2 == 1 : c % 2 == 0) return c + 1;
        return c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek capitals
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;  // Cyrillic
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;  // full-width Latin
    return c;
}

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// gamePathParts joined by "/", each part through `fold`.
template <typename Fold>
std::string joinedParts(std::string_view path, Fold fold) {
    std::string key;
    for (const std::string_view part : gamePathParts(path)) {
        if (!key.empty()) key += '/';
        fold(key, part);
    }
    return key;
}

}  // namespace

const char* gamePathProblem(std::string_view path) {
    if (path.empty()) return "is empty";
    if (path.find('\0') != std::string_view::npos) return "holds a NUL byte";
    if (isSeparator(path.front())) return "would leave the game folder (from the root)";
    if (isSeparator(path.back())) return "names a folder";
    if (path.size() >= 2 && path[1] == ':') return "would leave the game folder (a drive)";
    if (path.find(':') != std::string_view::npos) return "holds \":\" (a stream of a file on Windows)";
    if (utf16Units(path) > kMaxGamePathUnits) return "is longer than Windows takes";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") return "would leave the game folder (\"..\")";
        // "." and empty parts mean nothing; any other part that ends so loses its end.
        if (!part.empty() && part != "." && (part.back() == '.' || part.back() == ' ')) {
            return "has a part that ends in \".\" or \" \" (Windows drops it)";
        }
        if (isDeviceName(part)) return "names a device on Windows";
        start = end + 1;
    }
    return nullptr;
}

bool isSafeGamePath(std::string_view path) { return gamePathProblem(path) == nullptr; }

std::string caseFoldedKey(std::string_view path) {
    return joinedParts(path, [](std::string& key, std::string_view part) {
        for (std::size_t at = 0; at < part.size();) {
            const std::size_t begin = at;
            const std::uint32_t c = nextCodePoint(part, at);
            if (c == 0xFFFFFFFF) {
                key += part[begin];
            } else {
                appendUtf8(key, foldCase(c));
            }
        }
    });
}

const std::string* GamePathNames::take(std::string_view path) {
    const std::string spelling =
        joinedParts(path, [](std::string& key, std::string_view part) { key.append(part); });
    const auto [at, fresh] = first_.try_emplace(caseFoldedKey(path), spelling, std::string(path));
    if (fresh || at->second.first == spelling) return nullptr;
    return &at->second.second;
}

#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/shell_link.h"

namespace platform {
namespace {

constexpr std::string_view launcherEnding = ".desktop";

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t code = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            code = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;  // overlong forms, beyond Unicode, surrogates
        }
        i += length;
    }
    return true;
}

// A string value: the format's escapes for backslash and the blanks it cannot hold as they are.
std::optional<std::string> stringValue(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    std::string value;
    for (char c : text) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
                value += c;
        }
    }
    return value;
}

// The program as the one argument of an Exec line: in double quotes, with ", `, $ and \ escaped
// by a backslash, and % doubled so that no field code is read into it. The whole then goes
// through the string escapes, which is why a backslash in the path ends up as four.
std::optional<std::string> execValue(std::string_view program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return stringValue(quoted);
}

}  // namespace

std::string shellLinkFileName(std::string_view name) {
    return std::string(name) + std::string(launcherEnding);
}

bool saveShellLink(const ShellLink& link, std::string_view path) {
    const std::string native = toNativePath(path);
    const size_t slash = native.find_last_of('/');
    std::string name = native.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() > launcherEnding.size() && name.ends_with(launcherEnding)) {
        name.resize(name.size() - launcherEnding.size());
    }
    const auto shownName = stringValue(name);
    const auto comment = stringValue(link.description);
    const auto exec = execValue(link.target);
    if (name.empty() || link.target.empty() || !shownName || !comment || !exec) return false;

    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=" + *shownName + "\n"
                              "Comment=" + *comment + "\n"
                              "Exec=" + *exec + "\n";
    return writeFileAtomically(native, entry, FileAccess::Executable);
}

}  // namespace platform

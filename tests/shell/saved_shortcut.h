#pragma once
// A saved desktop shortcut read back by the platform's own tools, independently of the code that
// wrote it: POSIX reads the Desktop Entry by that format's rules and has desktop-file-validate
// judge it; Windows has lnkinfo (liblnk-utils) read the .lnk, and reads the two header fields
// that lnkinfo does not (the show command and the hot key) from the file's fixed header.

#include <optional>
#include <string>

namespace testing_support {

struct SavedShortcut {
    std::string target;       // the program it starts; "<absent>" when it names none
    std::string description;  // "<absent>" when it has none
    // Each holds a value only when the file sets it.
    std::optional<std::string> workingFolder;
    std::optional<std::string> arguments;
    std::optional<std::string> iconLocation;
    int hotKey = 0;                  // 0: none
    std::optional<int> showCommand;  // none where the format has no place for it (POSIX)
    // What the platform's checks found wrong with the file as a whole (it cannot be read, is no
    // shortcut of that kind, its checker refuses it, ...); empty when nothing.
    std::string problems;
};

// Reads the shortcut at `path`. Fails no test itself: whatever is wrong lands in `problems`.
SavedShortcut readSavedShortcut(const std::string& path);

}  // namespace testing_support

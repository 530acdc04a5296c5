#pragma once
// Shortcuts the user starts a program from (the shell's link objects).
//
// Windows: a ".lnk" file written through the shell's link objects (IShellLinkW, IPersistFile), on
// a thread that has joined COM (platform/com_apartment.h). POSIX: a ".lnk" file does
// nothing on a desktop, so the stand-in writes the desktop's own launcher, a freedesktop Desktop
// Entry ("<name>.desktop": Type=Application, Name=<name>, Comment=<description>, Exec=<target>
// quoted and escaped by that format's rules), executable for its owner, which desktops require
// before they start a launcher. The show command has no place in it and is not written.

#include <string>
#include <string_view>

namespace platform {

struct ShellLink {
    std::string target;       // full path of the program to start; no arguments
    std::string description;  // the tooltip text
    int showCommand = 1;      // the window state to start in (1: normal)
};

// The file name of the link called `name` on this platform: name + ".lnk" on Windows,
// name + ".desktop" on POSIX.
std::string shellLinkFileName(std::string_view name);

// Saves the link at `path` (a name made by shellLinkFileName), replacing any file there. The file
// is written aside and moved into place in one step, so a failure or a crash never leaves half a
// link and keeps an old one whole. The link's shown name is the file name without its ending.
// False on any failure, without a message: a folder that does not exist or cannot be written; on
// POSIX also a target that is not valid UTF-8 or holds a control character other than tab, line
// feed and carriage return (a Desktop Entry cannot carry it); on Windows also a text that is not
// valid UTF-8, a target of MAX_PATH characters or more, or a thread outside COM. The aside file
// is a hidden ".<name>.XXXXXX" except while the shell writes into it (an ordinary file then: the
// shell does not write hidden ones). Call on any one thread at a time.
bool saveShellLink(const ShellLink& link, std::string_view path);

}  // namespace platform

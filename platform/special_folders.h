#pragma once
// Folders the shell names. Each result has no trailing separator; the empty text means the
// platform could not name the folder.
//
// POSIX stand-ins: both program files folders are $XDG_DATA_HOME, else ~/.local/share (created if
// missing); the desktop is XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop.

#include <string>

namespace platform {

std::string programFilesX86Folder();  // created when missing
std::string programFilesFolder();     // created when missing
std::string desktopFolder();

}  // namespace platform

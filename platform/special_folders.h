#pragma once
// Folders the shell names. Each result has no trailing separator; the empty text means the
// platform could not name the folder.
//
// POSIX stand-ins: both program files folders are $XDG_DATA_HOME, else ~/.local/share (created if
// missing); the desktop is XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop; the machine's
// program data folder is $XDG_STATE_HOME, else ~/.local/state (created if missing).

#include <string>

namespace platform {

std::string programFilesX86Folder();  // created when missing
std::string programFilesFolder();     // created when missing
std::string desktopFolder();
// The machine's folder for programs' own data, beside any user's (Windows: ProgramData,
// CSIDL_COMMON_APPDATA); created when missing.
std::string programDataFolder();

#if defined(_WIN32)
// For tests, in this process only: both program files folders become `programFiles` and the
// desktop `desktop` (empty texts: the shell's own folders again). POSIX tests point the XDG
// variables instead; Windows has no per-process way to move these folders. Any thread.
void overrideSpecialFoldersForTests(const std::string& programFiles, const std::string& desktop);
// For tests, in this process only: the program data folder becomes `programData` (empty: the
// shell's again).
void overrideProgramDataFolderForTests(const std::string& programData);
#endif

}  // namespace platform

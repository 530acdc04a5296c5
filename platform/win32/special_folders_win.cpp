/*
 * Answers where Program Files and the desktop are, from the shell unless an override is set. Both
 * overrides share one mutex, and readers get copies, so a later change cannot touch a string
 * already returned. An empty result means no folder could be given.
 */
#include <windows.h>
#include <shlobj.h>

#include <mutex>

#include "platform/special_folders.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

struct Overrides {
    std::mutex mutex;
    std::string programFiles, desktop;
};

Overrides& overrides() {
    static auto* o = new Overrides;  // never destroyed: asked for until the process ends
    return *o;
}

std::string overridden(std::string Overrides::*which) {
    std::lock_guard lock(overrides().mutex);
    return overrides().*which;
}

std::string shellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    std::string folder = win32::toUtf8(path);
    while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();  // "C:\" keeps its own
    return folder;
}

std::string programFiles(int csidl) {
    std::string folder = overridden(&Overrides::programFiles);
    // An empty override counts as none; the flag then has the shell create a missing folder.
    if (folder.empty()) return shellFolder(csidl | CSIDL_FLAG_CREATE);
    // As the shell's own: created when missing, none when it cannot be.
    const std::optional<std::wstring> wide = win32::toWidePath(folder);
    if (!wide) return {};
    ::CreateDirectoryW(wide->c_str(), nullptr);
    // CreateDirectoryW also fails when the folder already exists, so its result is ignored and the
    // attributes decide: a plain file of that name gives an empty string.
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? folder
                                                                                                 : std::string();
}

}  // namespace

std::string programFilesX86Folder() { return programFiles(CSIDL_PROGRAM_FILESX86); }

std::string programFilesFolder() { return programFiles(CSIDL_PROGRAM_FILES); }

std::string desktopFolder() {
    std::string folder = overridden(&Overrides::desktop);
    return folder.empty() ? shellFolder(CSIDL_DESKTOPDIRECTORY) : folder;
}

void overrideSpecialFoldersForTests(const std::string& programFiles, const std::string& desktop) {
    // One lock covers both assignments; passing an empty string brings the shell's folder back.
    std::lock_guard lock(overrides().mutex);
    overrides().programFiles = programFiles;
    overrides().desktop = desktop;
}

}  // namespace platform

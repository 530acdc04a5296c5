#include <windows.h>
#include <shlobj.h>

#include <mutex>

#include "platform/special_folders.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

struct Overrides {
    std::mutex mutex;
    std::string programFiles, desktop, programData;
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

// The shell's folder `csidl`, or the overriding one of `which`; created when missing.
std::string createdFolder(int csidl, std::string Overrides::*which) {
    std::string folder = overridden(which);
    if (folder.empty()) return shellFolder(csidl | CSIDL_FLAG_CREATE);
    // As the shell's own: created when missing, none when it cannot be.
    const std::optional<std::wstring> wide = win32::toWidePath(folder);
    if (!wide) return {};
    ::CreateDirectoryW(wide->c_str(), nullptr);
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? folder
                                                                                                 : std::string();
}

}  // namespace

std::string programFilesX86Folder() {
    return createdFolder(CSIDL_PROGRAM_FILESX86, &Overrides::programFiles);
}

std::string programFilesFolder() {
    return createdFolder(CSIDL_PROGRAM_FILES, &Overrides::programFiles);
}

std::string programDataFolder() {
    return createdFolder(CSIDL_COMMON_APPDATA, &Overrides::programData);
}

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

void overrideProgramDataFolderForTests(const std::string& programData) {
    std::lock_guard lock(overrides().mutex);
    overrides().programData = programData;
}

}  // namespace platform

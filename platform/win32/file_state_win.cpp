/*
 * Reads the identity, size and times of a regular disk file, either from a path or from an open
 * stream. Both overloads obtain a handle and pass it to stateOf, which gives an empty result for
 * folders, devices, pipes and whatever it cannot query. stateOf does not close the handle: the
 * path overload closes the one it opened, while the stream keeps its own.
 */
#include <windows.h>

#include <io.h>

#include "platform/file_state.h"
#include "platform/win32/file_time_win.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

std::optional<FileState> stateOf(HANDLE file) {
    if (file == INVALID_HANDLE_VALUE || file == nullptr || ::GetFileType(file) != FILE_TYPE_DISK) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Needed beside the first query because BY_HANDLE_FILE_INFORMATION has no ChangeTime.
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(file, &info) ||
        !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return std::nullopt;
    }
    FileState state;
    state.volume = info.dwVolumeSerialNumber;
    // Index and volume serial belong together: an index identifies a file only within its own
    // volume.
    state.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                           info.nFileSizeLow);
    state.modified = win32::fileTimeFromTicks(basic.LastWriteTime.QuadPart);
    state.changed = win32::fileTimeFromTicks(basic.ChangeTime.QuadPart);
    return state;
}

}  // namespace

std::optional<FileState> regularFileState(std::string_view path) {
    const std::optional<std::wstring> wide = path.empty() ? std::nullopt : win32::toWidePath(path);
    if (!wide) return std::nullopt;
    // Only the attributes are read, and every other opener may go on reading, writing or
    // deleting; a folder does not open this way (no backup semantics), a link is followed.
    const HANDLE file = ::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<FileState> state = stateOf(file);
    ::CloseHandle(file);
    return state;
}

std::optional<FileState> regularFileState(std::FILE* file) {
    if (file == nullptr) return std::nullopt;
    // For a descriptor it cannot map, _get_osfhandle gives -1, the value of INVALID_HANDLE_VALUE,
    // so stateOf returns an empty result.
    return stateOf(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))));
}

}  // namespace platform

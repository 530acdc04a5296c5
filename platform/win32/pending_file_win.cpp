/*
 * Collects new content in a side file and gives it to the target only when commit is called. The
 * constructor opens that file, write appends to it, and commit hands its handle with both paths to
 * commitAside. A negative handle_ means nothing is open: write and commit then return false and
 * the destructor leaves the disk alone.
 */
#include <windows.h>

#include <algorithm>

#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "platform/win32/aside_file_win.h"
#include "platform/win32/file_time_win.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

PendingFile::PendingFile(std::string_view target) : target_(toNativePath(target)) {
    const std::optional<std::wstring> wideTarget = target_.empty() ? std::nullopt : win32::toWidePath(target_);
    if (!wideTarget) return;
    win32::removeStaleAside(*wideTarget);
    std::wstring path;
    const HANDLE file = win32::createAside(*wideTarget, path);
    if (file == INVALID_HANDLE_VALUE) return;
    handle_ = reinterpret_cast<std::intptr_t>(file);
    path_ = win32::toUtf8(path);
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        created_ = win32::fileTimeFromTicks(basic.LastWriteTime.QuadPart);
    }
}

PendingFile::~PendingFile() {
    if (handle_ < 0) return;
    ::CloseHandle(handleOf(handle_));
    if (const auto path = win32::toWidePath(path_)) ::DeleteFileW(path->c_str());
}

bool PendingFile::write(std::string_view content) {
    if (handle_ < 0 || failed_) return false;
    for (std::size_t done = 0; done < content.size();) {
        // WriteFile counts in a DWORD, so content goes out in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!::WriteFile(handleOf(handle_), content.data() + done, piece, &wrote, nullptr) || wrote == 0) {
            // Sticky: after a partial write, later writes are refused and commit deletes the side
            // file instead of using it.
            failed_ = true;
            return false;
        }
        done += wrote;
    }
    return true;
}

bool PendingFile::commit() {
    if (handle_ < 0) return false;
    const HANDLE file = handleOf(handle_);
    // Cleared before any exit below, so the destructor neither closes the handle again nor deletes
    // path_ after a commit.
    handle_ = -1;
    const std::optional<std::wstring> path = win32::toWidePath(path_);
    const std::optional<std::wstring> target = win32::toWidePath(target_);
    if (failed_ || !path || !target) {
        ::CloseHandle(file);
        if (path) ::DeleteFileW(path->c_str());
        return false;
    }
    return win32::commitAside(file, *path, *target, true);
}

}  // namespace platform

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <cstring>

#include "platform/file_system.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/win32/aside_file_win.h"
#include "platform/win32/wide_text_win.h"

namespace platform {

using win32::toUtf8;
using win32::toWidePath;

const char nativeSeparator = '\\';

namespace {

// Shared lookup behind the attribute, time and disk space functions. An empty result covers a
// missing file as well as a path that cannot be converted. A symbolic link yields its own data,
// not its target's.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> attributeData(std::string_view path) {
    const std::optional<std::wstring> wide = toWidePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!wide || wide->empty() || !::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    return data;
}

// The full, normalised form of a path, for comparing two names of one file.
std::wstring fullPath(const std::wstring& path) {
    // Called with no buffer, the function returns the size including the terminator; the second
    // call returns the length without it. For "C:\a" that is 5, then 4.
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // The current folder may change between the two calls and make a relative path longer; the
    // result is then a required size, not a length, and counts as a failure.
    if (length == 0 || length >= size) return {};
    full.resize(length);
    return full;
}

// Compares names without regard to case, as Windows file systems normally do. Links are not
// resolved, so two different names of one file count as different. A path that fullPath cannot
// expand matches nothing, hence the check for an empty result.
bool sameFileName(const std::wstring& a, const std::wstring& b) {
    const std::wstring fa = fullPath(a);
    const std::wstring fb = fullPath(b);
    return !fa.empty() && ::CompareStringOrdinal(fa.c_str(), static_cast<int>(fa.size()), fb.c_str(),
                                                 static_cast<int>(fb.size()), TRUE) == CSTR_EQUAL;
}

// What a replaced program file is called while it waits for the next start to remove it:
// "<file>.<process id>.old", beside the file (a rename never leaves its volume).
constexpr std::wstring_view kReplacedSuffix = L".old";

// For "C:\x\app.exe" and process 1234 this gives "C:\x\app.exe.1234.old".
// removeReplacedProgramFiles relies on this exact shape, so the two must change together.
std::wstring replacedProgramName(const std::wstring& program) {
    return program + L"." + std::to_wstring(currentProcessId()) + std::wstring(kReplacedSuffix);
}

// errno for the system's error of the call that just failed, as the header promises; the C
// runtime's own table would make a sharing violation and a write-protected disk EACCES too.
bool failedWithErrno() {
    switch (::GetLastError()) {
        case ERROR_ACCESS_DENIED: errno = EACCES; break;
        case ERROR_WRITE_PROTECT: errno = EROFS; break;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: errno = EBUSY; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
        default: errno = EIO; break;
    }
    return false;
}

}  // namespace

std::optional<FileAttributes> fileAttributes(std::string_view path) {
    const std::optional<WIN32_FILE_ATTRIBUTE_DATA> data = attributeData(path);
    if (!data) return std::nullopt;
    FileAttributes attributes;
    attributes.isFolder = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    attributes.readOnly = (data->dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    // Windows has no attribute bit for this, so it is false even for a program.
    attributes.executable = false;
    return attributes;
}

// A file loses its hidden, system and archive marks along with read-only. A folder loses only
// read-only: 0x11 (directory and read-only) becomes 0x10.
bool setNormalAttributes(std::string_view path) {
    const std::optional<std::wstring> wide = toWidePath(path);
    if (!wide || wide->empty()) return false;
    const DWORD current = ::GetFileAttributesW(wide->c_str());
    if (current == INVALID_FILE_ATTRIBUTES) return false;
    // A folder keeps what makes it a folder; a file becomes plain "normal".
    const DWORD wanted = (current & FILE_ATTRIBUTE_DIRECTORY) != 0 ? current & ~FILE_ATTRIBUTE_READONLY
                                                                   : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileAttributesW(wide->c_str(), wanted) != 0;
}

// Changes nothing on disk, since there is no such permission to set here; it succeeds when the
// path names something that exists and is not a folder.
bool markExecutable(std::string_view path) {
    const std::optional<WIN32_FILE_ATTRIBUTE_DATA> data = attributeData(path);
    return data && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool deleteFile(std::string_view path) {
    const std::optional<std::wstring> wide = toWidePath(path);
    if (!wide || wide->empty()) {
        errno = EINVAL;
        return false;
    }
    return ::DeleteFileW(wide->c_str()) != 0 || failedWithErrno();
}

bool createFolder(std::string_view path) {
    const std::optional<std::wstring> wide = toWidePath(path);
    if (!wide || wide->empty()) {
        errno = EINVAL;
        return false;
    }
    return ::CreateDirectoryW(wide->c_str(), nullptr) != 0 || failedWithErrno();
}

namespace {

bool moveIntoPlace(std::string_view from, std::string_view to) {
    const std::optional<std::wstring> source = toWidePath(from);
    const std::optional<std::wstring> target = toWidePath(to);
    if (!source || !target || source->empty() || target->empty()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;

    // A running program's file cannot be overwritten, but it can be renamed: the program's own
    // file is moved aside and the new one put in its place. The old file goes at the next start.
    const std::optional<std::wstring> program = win32::toWide(moduleFileName());
    if (!program || !sameFileName(*target, *program)) {
        ::SetLastError(error);
        return false;
    }
    const std::wstring aside = replacedProgramName(*target);
    if (::MoveFileExW(target->c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) return false;
    if (::MoveFileExW(source->c_str(), target->c_str(), 0) != 0) return true;
    const DWORD failure = ::GetLastError();
    ::MoveFileExW(aside.c_str(), target->c_str(), 0);  // put the program back as it was
    ::SetLastError(failure);
    return false;
}

}  // namespace

bool renameFile(std::string_view from, std::string_view to) {
    return moveIntoPlace(from, to) || failedWithErrno();
}

// Returns how many files were deleted; finding none, or not knowing the program's own path, gives
// 0.
int removeReplacedProgramFiles() {
    const std::optional<std::wstring> program = win32::toWide(moduleFileName());
    if (!program || program->empty()) return 0;
    const std::wstring pattern = *program + L".*" + std::wstring(kReplacedSuffix);
    const std::size_t cut = program->find_last_of(L'\\');
    // Keeps the trailing backslash, because FindFirstFileW returns bare names and the folder is
    // put in front of them again below.
    const std::wstring folder = cut == std::wstring::npos ? std::wstring() : program->substr(0, cut + 1);
    const std::wstring prefix = program->substr(folder.size()) + L".";

    WIN32_FIND_DATAW data{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    do {
        // Only "<program>.<digits>.old": the wildcard also matches names this program never made.
        const std::wstring_view name(data.cFileName);
        // Leaves at least one character for the middle. With prefix "app.exe." (8) and suffix
        // ".old" (4), "app.exe.1234.old" has 16 characters, so the middle is the 4 of "1234". Here
        // continue jumps to the loop's condition, so the search still moves on.
        if (name.size() <= prefix.size() + kReplacedSuffix.size()) continue;
        const std::wstring_view middle =
            name.substr(prefix.size(), name.size() - prefix.size() - kReplacedSuffix.size());
        if (::CompareStringOrdinal(name.data(), static_cast<int>(prefix.size()), prefix.c_str(),
                                   static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL ||
            middle.find_first_not_of(L"0123456789") != std::wstring_view::npos) {
            continue;
        }
        const std::wstring path = folder + std::wstring(name);
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (::DeleteFileW(path.c_str()) != 0) ++removed;  // still running: the next start tries again
    } while (::FindNextFileW(search, &data) != 0);
    ::FindClose(search);
    return removed;
}

// Gives whole seconds since 1970; the fraction is dropped. 116,444,736,015,000,000 ticks are
// 11,644,473,601 whole seconds since 1601, which gives 1.
std::optional<std::int64_t> fileModificationTime(std::string_view path) {
    const std::optional<WIN32_FILE_ATTRIBUTE_DATA> data = attributeData(path);
    if (!data) return std::nullopt;
    // 100-nanosecond intervals since 1601-01-01 UTC.
    const std::int64_t ticks = (static_cast<std::int64_t>(data->ftLastWriteTime.dwHighDateTime) << 32) |
                               data->ftLastWriteTime.dwLowDateTime;
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
    std::int64_t seconds = ticks / kTicksPerSecond;
    return seconds - kSecondsFrom1601To1970;
}

std::optional<DiskSpace> diskSpace(std::string_view path) {
    // Asked first so that a path that does not exist fails here: GetVolumePathNameW can succeed
    // for one and name the volume it would be on.
    const std::optional<WIN32_FILE_ATTRIBUTE_DATA> data = attributeData(path);
    const std::optional<std::wstring> wide = toWidePath(path);
    if (!data || !wide) return std::nullopt;
    // The volume that holds the file or folder: its mount point (a drive's root, or a folder a
    // volume is mounted on), which both queries accept.
    std::wstring root(MAX_PATH + 1, L'\0');
    if (!::GetVolumePathNameW(wide->c_str(), root.data(), static_cast<DWORD>(root.size()))) return std::nullopt;
    // The buffer was sized for the longest expected root; cut it at the terminator that the call
    // wrote.
    root.resize(std::wcslen(root.c_str()));
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    DiskSpace space;
    space.available = available.QuadPart;  // what this user may still write (quotas included)
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (::GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
        // The allocation unit, for example 8 sectors of 512 bytes: 4096.
        space.blockSize = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
    }
    // A failed query is not fatal, and a size of at least 1 lets callers divide by it.
    if (space.blockSize == 0) space.blockSize = 1;
    return space;
}

bool isDiskFullError(int error) {
    // The C runtime's errno after a failed write, or the system's own code.
    return error == ENOSPC || error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

bool isNotWritableError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Writes the content to a file created beside the target's name and hands it to commitAside only
// when every byte is written, so a failed write leaves the target untouched. The access argument
// is ignored here.
bool writeFileAtomically(std::string_view path, std::string_view content, FileAccess,
                         bool replaceExisting) {
    const std::optional<std::wstring> target = toWidePath(path);
    if (!target || target->empty() || target->back() == L'\\') return false;
    win32::removeStaleAside(*target);
    std::wstring aside;
    const HANDLE file = win32::createAside(*target, aside);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < content.size();) {
        // WriteFile takes a 32-bit count, so large content goes out in pieces of at most 1 GiB:
        // 2.5 GiB takes writes of 1, 1 and 0.5. Empty content skips the loop and still produces a
        // file.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD wrote = 0;
        // A write that succeeds with 0 bytes counts as a failure, otherwise the loop would not
        // end.
        ok = ::WriteFile(file, content.data() + done, piece, &wrote, nullptr) != 0 && wrote > 0;
        done += wrote;
    }
    if (!ok) {
        ::CloseHandle(file);
        ::DeleteFileW(aside.c_str());
        return false;
    }
    // The handle goes along with the name; this function does not close it after this call.
    return win32::commitAside(file, aside, *target, replaceExisting);
}

FilePtr openFile(std::string_view path, const char* mode) {
    const std::optional<std::wstring> wide = path.empty() ? std::nullopt : toWidePath(path);
    if (!wide || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    DWORD access = 0;
    DWORD disposition = 0;
    int flags = 0;
    switch (mode[0]) {
        case 'r': access = GENERIC_READ; disposition = OPEN_EXISTING; flags = _O_RDONLY; break;
        case 'w': access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
        case 'a': access = GENERIC_WRITE; disposition = OPEN_ALWAYS; flags = _O_APPEND; break;
        default: errno = EINVAL; return nullptr;
    }
    bool binary = false;
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        if (*c == '+') {
            access = GENERIC_READ | GENERIC_WRITE;
            flags &= ~_O_RDONLY;
        }
        if (*c == 'x') disposition = CREATE_NEW;
        if (*c == 'b') binary = true;
    }
    flags |= binary ? _O_BINARY : _O_TEXT;
    // No inheritable handle (default security attributes), and only files on a disk: a pipe or
    // device under a file's name ("CON", "\\.\pipe\x") is refused. CreateFileW does not wait for
    // a pipe's server, and a folder does not open without backup semantics.
    const HANDLE handle = ::CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failedWithErrno();
        return nullptr;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        errno = EINVAL;
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::string streamMode;  // the run-time library's fdopen knows no "x": creation is done
    for (const char* c = mode; *c != '\0'; ++c) {
        if (*c != 'x') streamMode += *c;
    }
    std::FILE* file = ::_fdopen(fd, streamMode.c_str());
    if (file == nullptr) ::_close(fd);
    return FilePtr(file);
}

// Returns the size in bytes and leaves the stream at its end, so a caller who wants to read must
// seek back. The 64-bit calls keep files over 2 GiB working.
std::optional<std::int64_t> seekToEnd(std::FILE* file) {
    if (file == nullptr || ::_fseeki64(file, 0, SEEK_END) != 0) return std::nullopt;
    const std::int64_t end = ::_ftelli64(file);
    if (end < 0) return std::nullopt;
    return end;
}

bool seekTo(std::FILE* file, std::int64_t offset) {
    return file != nullptr && offset >= 0 && ::_fseeki64(file, offset, SEEK_SET) == 0;
}

// The search keeps the entry that FindFirstFileW returned until next() hands it out.
namespace {
struct Search {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    // True while data holds an entry not yet given to the caller.
    bool pending = false;
};

void closeSearch(void* handle) {
    auto* search = static_cast<Search*>(handle);
    if (search == nullptr) return;
    if (search->find != INVALID_HANDLE_VALUE) ::FindClose(search->find);
    delete search;
}
}  // namespace

// A failure leaves handle_ null and the system's code in error_, and next() then returns nothing
// from the first call.
FolderSearch::FolderSearch(std::string_view folder) : folder_(toNativePath(folder)) {
    const std::optional<std::wstring> wide = folder_.empty() ? std::nullopt : toWidePath(folder_);
    if (!wide) {
        error_ = ERROR_PATH_NOT_FOUND;
        return;
    }
    std::wstring pattern = *wide;
    // Avoids a doubled separator: "C:\" becomes "C:\*" and "C:\data" becomes "C:\data\*".
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L"*";
    auto search = std::make_unique<Search>();
    // The basic level leaves out the short 8.3 names, which are not used here, and the large fetch
    // reads more entries per request.
    search->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &search->data, FindExSearchNameMatch,
                                      nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search->find == INVALID_HANDLE_VALUE) {
        error_ = static_cast<int>(::GetLastError());
        return;
    }
    search->pending = true;
    handle_ = search.release();
}

FolderSearch::~FolderSearch() { closeSearch(handle_); }

// Entries come as the system lists them, so "." and ".." are included where the folder has them.
std::optional<FolderEntry> FolderSearch::next() {
    auto* search = static_cast<Search*>(handle_);
    if (search == nullptr) return std::nullopt;
    if (!search->pending) {
        if (::FindNextFileW(search->find, &search->data) == 0) {
            const DWORD error = ::GetLastError();
            // Running out of entries is the normal end and sets error_ to 0; another code means
            // the listing broke off early. Callers can tell the two apart only after an empty
            // result.
            error_ = error == ERROR_NO_MORE_FILES ? 0 : static_cast<int>(error);
            return std::nullopt;
        }
    }
    search->pending = false;
    FolderEntry entry;
    entry.name = toUtf8(search->data.cFileName);
    entry.isFolder = (search->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return entry;
}

}  // namespace platform

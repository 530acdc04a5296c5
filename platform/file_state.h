#pragma once
// What the file system says about a file without reading it: which file it is, its size, and
// when its content and its status last changed, in the file system's full resolution. A caller
// that remembers a file's digest beside its state can tell, from the state alone, whether the
// file may have changed since. Nothing here throws; every call is safe on any thread.

#include <compare>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace platform {

// A moment as the file system stamps it: whole seconds since 1970-01-01 UTC and the nanoseconds
// within that second (0 to 999,999,999). POSIX: a timespec as stat(2) gives it. Windows: a
// FILETIME, moved to 1970 and given in steps of 100 ns.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    auto operator<=>(const FileTime&) const = default;
};

// One regular file as the file system describes it.
struct FileState {
    // Which file it is: the volume it lies on and its number there. A file replaced by another
    // (a rename over it, or deleted and written anew) has another number, though the system may
    // hand a freed number out again. POSIX: st_dev and st_ino. Windows: the volume serial number
    // and the 64-bit file index (nFileIndexHigh, nFileIndexLow).
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::int64_t size = 0;
    // The last change of the content. Programs may set it to anything (an unpacker or a copy
    // restores it). POSIX: st_mtim. Windows: LastWriteTime.
    FileTime modified;
    // The last change of the file itself: content, size, name, permissions or times. The system
    // sets it at every such change, so it moves on when a program restores `modified`. POSIX:
    // st_ctim, which no program can set. Windows: ChangeTime of FILE_BASIC_INFO
    // (GetFileInformationByHandleEx), which a program with write access can set.
    FileTime changed;

    bool operator==(const FileState&) const = default;
};

// The state of the regular file at `path` (symbolic links followed; "/" and "\" both separate
// parts). None when nothing is there, when it is no regular file (a folder, a pipe, a device),
// or when the system cannot tell.
std::optional<FileState> regularFileState(std::string_view path);

// The same for a file open in `file`.
std::optional<FileState> regularFileState(std::FILE* file);

}  // namespace platform

#pragma once
// Files and folders. Every path argument accepts both "/" and "\" between its parts, as the
// Windows calls accept both; results use the native separator. Nothing here throws.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The platform's own separator ("/" on POSIX, "\" on Windows).
extern const char nativeSeparator;

// The path with every separator turned into the native one.
std::string toNativePath(std::string_view path);

struct FileAttributes {
    bool isFolder = false;
    bool readOnly = false;
    // A regular file that may be started as a program (POSIX: the owner's execute permission;
    // Windows has no such permission and says false).
    bool executable = false;
};

// Attributes of an existing file or folder; none when the path does not exist or cannot be read.
std::optional<FileAttributes> fileAttributes(std::string_view path);

// Clears the read-only attribute (POSIX: u+w). False when the path does not exist.
bool setNormalAttributes(std::string_view path);

// Lets a program file be started. POSIX: adds execute permission wherever the file has read
// permission, since a program fetched over the network arrives without it; Windows has no such
// permission and only checks that the file exists. False when the path is not a regular file or
// its permissions cannot be changed.
bool markExecutable(std::string_view path);

// Deletes one file (not a folder). False when nothing was deleted.
bool deleteFile(std::string_view path);

// Creates one folder (not its parents). False when it already exists or cannot be created.
bool createFolder(std::string_view path);

// Replaces `to` with `from` in one step. False when the rename failed; `from` is then untouched.
// Windows does not let the file of a running program be overwritten; when `to` is this program's
// own file, it is moved aside as "<to>.<process id>.old" first and `from` put in its place (when
// that fails, the program file is moved back). POSIX replaces a running program's file as any.
bool renameFile(std::string_view from, std::string_view to);

// Removes what renameFile moved aside when it replaced this program's own file at an earlier run
// ("<program file>.<digits>.old" beside it). Call once at the start. Returns how many files went;
// one that cannot be removed yet (its program still ends) is left for the next start. POSIX moves
// nothing aside: always 0.
int removeReplacedProgramFiles();

// Last modification time in seconds since 1970-01-01 UTC; none when the status query fails.
std::optional<std::int64_t> fileModificationTime(std::string_view path);

// Room on the file system that holds an existing file or folder.
struct DiskSpace {
    std::uint64_t available = 0;  // bytes this process may still write there
    std::uint64_t blockSize = 0;  // the unit a file's size is rounded up to on disk (at least 1)
};
// None when the file system cannot be asked (the path does not exist, say).
std::optional<DiskSpace> diskSpace(std::string_view path);

// True for the error codes (errno after a failed write, or the platform's own) that say the
// disk is full or the user's quota is used up: no retry mends that until room is made.
bool isDiskFullError(int error);

// True for the errno values that say a file, its folder or its disk may not be written: no
// permission, a file that may not be changed, a read-only file system (EACCES, EPERM, EROFS).
// No retry mends that until the player changes it. deleteFile, createFolder, renameFile and
// openFile leave errno telling why they failed on both platforms (Windows: access denied as
// EACCES, a write-protected disk as EROFS, a sharing or lock violation as EBUSY, which is no
// want of permission: the program that holds the file lets go of it).
bool isNotWritableError(int error);

// Who may use a file written by writeFileAtomically (POSIX: 0644, 0600, 0755). Windows has no
// such modes: the file takes the access its folder gives.
enum class FileAccess { Normal, OwnerOnly, Executable };

// Writes `content` to a fresh file beside `path` (created private to the owner, then given
// `access`), flushes it to disk and moves it to `path` in one step, so that a reader or a crash
// sees the old file or the whole new one, never a part. An existing `path` is replaced, or with
// `replaceExisting` false left alone and the call fails. False on any failure; nothing is then
// left beside `path`. The fresh file is hidden (".NAME.XXXXXX"; on Windows with the hidden
// attribute as well, which the finished file does not keep), and what an earlier call
// for the same `path` left there when its process was killed is removed first, so two processes
// must not write one `path` at the same moment.
bool writeFileAtomically(std::string_view path, std::string_view content, FileAccess access,
                         bool replaceExisting = true);

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The path as std::filesystem takes it: read as UTF-8 on every platform (a plain std::string
// would be read in the system's code page on Windows), with native separators.
inline std::filesystem::path toFilesystemPath(std::string_view path) {
    const std::string native = toNativePath(path);
    return std::filesystem::path(std::u8string(native.begin(), native.end()));
}

// std::fopen on the native form of the path (modes "r", "w", "a", with "+", "b" or "x"); empty
// when the file cannot be opened or is not a regular file: a pipe or device of that name is
// refused without waiting for a peer, and no handle is inherited by a started program.
FilePtr openFile(std::string_view path, const char* mode);

// Moves an open file to its end and returns that position in bytes (64-bit on every platform);
// none when the file cannot seek.
std::optional<std::int64_t> seekToEnd(std::FILE* file);

// Moves an open file to `offset` bytes from its start (64-bit on every platform); false when it
// cannot seek there.
bool seekTo(std::FILE* file, std::int64_t offset);

struct FolderEntry {
    std::string name;  // the entry's own name, without the folder
    bool isFolder = false;
};

// One pass over the entries of a folder, in the order the file system yields them ("." and ".."
// included, as Windows yields them). Owns the search handle.
class FolderSearch {
public:
    explicit FolderSearch(std::string_view folder);
    ~FolderSearch();
    FolderSearch(const FolderSearch&) = delete;
    FolderSearch& operator=(const FolderSearch&) = delete;
    FolderSearch(FolderSearch&& other) noexcept;
    FolderSearch& operator=(FolderSearch&& other) noexcept;

    // False when the search could not start (for example the folder does not exist).
    bool isOpen() const { return handle_ != nullptr; }

    // The next entry, or none at the end. After none, error() tells why: 0 when no entries are
    // left, else the platform's error code.
    std::optional<FolderEntry> next();
    int error() const { return error_; }

private:
    std::string folder_;
    void* handle_ = nullptr;
    int error_ = 0;
};

}  // namespace platform

/*
 * Carries out the program's file work with POSIX calls: attributes, permissions, free space,
 * whole-file writes, opening, seeking and folder listing. Paths go through toNativePath before a
 * system call sees them. Failures come back as false, nullopt or null, often with the cause still
 * in errno, whose values isDiskFullError and isNotWritableError sort. Only FolderSearch keeps
 * anything between calls: its open directory stream and the last error.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_system.h"
#include "platform/posix/aside_file_posix.h"

namespace platform {

const char nativeSeparator = '/';

// Follows links, so a link to nothing gives nullopt. readOnly looks at the owner's write bit
// alone, not at whether this process may write.
std::optional<FileAttributes> fileAttributes(std::string_view path) {
    struct stat st {};
    if (path.empty() || ::stat(toNativePath(path).c_str(), &st) != 0) return std::nullopt;
    FileAttributes attributes;
    attributes.isFolder = S_ISDIR(st.st_mode);
    attributes.readOnly = (st.st_mode & S_IWUSR) == 0;
    // On a folder the x bit means permission to enter it, so only regular files count.
    attributes.executable = S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
    return attributes;
}

// Adds the owner's write bit and leaves the other permission bits as they were.
bool setNormalAttributes(std::string_view path) {
    const std::string native = toNativePath(path);
    struct stat st {};
    if (native.empty() || ::stat(native.c_str(), &st) != 0) return false;
    return ::chmod(native.c_str(), st.st_mode | S_IWUSR) == 0;
}

bool markExecutable(std::string_view path) {
    const std::string native = toNativePath(path);
    struct stat st {};
    if (native.empty() || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Whoever may read the file may then run it: 0640 has the read bits 0440, shifted to 0110,
    // which gives 0750.
    const mode_t readable = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    const mode_t mode = (st.st_mode & 07777) | (readable >> 2);  // r bits shifted onto the x bits
    // With nothing to change, chmod is not called, so an already executable file succeeds even for
    // a user who does not own it.
    return mode == (st.st_mode & 07777) || ::chmod(native.c_str(), mode) == 0;
}

bool deleteFile(std::string_view path) {
    const std::string native = toNativePath(path);
    return !native.empty() && ::unlink(native.c_str()) == 0;
}

// Makes one level only: a missing parent or an existing folder gives false. The umask can narrow
// 0755.
bool createFolder(std::string_view path) {
    const std::string native = toNativePath(path);
    return !native.empty() && ::mkdir(native.c_str(), 0755) == 0;
}

// An existing target file is replaced in one step. A move to another file system fails, as
// rename() does not copy.
bool renameFile(std::string_view from, std::string_view to) {
    return std::rename(toNativePath(from).c_str(), toNativePath(to).c_str()) == 0;
}

// A running program's file is replaced like any other here: nothing is ever moved aside.
int removeReplacedProgramFiles() { return 0; }
std::optional<DiskSpace> diskSpace(std::string_view path) {
    struct statvfs fs {};
    if (path.empty() || ::statvfs(toNativePath(path).c_str(), &fs) != 0) return std::nullopt;
    // f_bavail counts in units of f_frsize; f_bsize stands in where that is reported as 0.
    const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    DiskSpace space;
    // Widened before multiplying, so a narrower block count cannot overflow: 1000 blocks of 4096
    // bytes give 4096000.
    space.available = static_cast<std::uint64_t>(fs.f_bavail) * unit;
    // Kept above 0 so that a caller can divide by it.
    space.blockSize = unit != 0 ? unit : 1;
    return space;
}

// A used-up quota counts as a full disk.
bool isDiskFullError(int error) { return error == ENOSPC || error == EDQUOT; }

bool isNotWritableError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// In whole seconds: two changes within the same second can look alike.
std::optional<std::int64_t> fileModificationTime(std::string_view path) {
    struct stat st {};
    if (path.empty() || ::stat(toNativePath(path).c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// The content goes to an aside file, which takes the target's name only once complete, so a reader
// never finds a half-written target.
bool writeFileAtomically(std::string_view path, std::string_view content, FileAccess access,
                         bool replaceExisting) {
    const std::string target = toNativePath(path);
    if (target.empty() || target.back() == '/') return false;
    removeStaleAside(target);
    // mkostemp writes the name it chose into this string, which the rename and the clean-up then
    // use.
    std::string aside = asideTemplate(target);
    const int fd = ::mkostemp(aside.data(), O_CLOEXEC);  // mode 0600 until fchmod below
    if (fd < 0) return false;
    const mode_t mode = access == FileAccess::OwnerOnly    ? 0600
                        : access == FileAccess::Executable ? 0755
                                                           : 0644;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // Leaves done short of the size, which makes ok false below.
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    // The data is synced before the rename, so that after a power loss the name does not stand for
    // content that never reached the disk. fchmod, unlike a mode given to open(), is not narrowed
    // by the umask.
    bool ok = done == content.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close() comes first in the expression so that it runs even when ok is already false.
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        if (replaceExisting) {
            ok = ::rename(aside.c_str(), target.c_str()) == 0;
        } else {
            // link() refuses an existing target in one step, unlike a check before rename().
            ok = ::link(aside.c_str(), target.c_str()) == 0;
            ::unlink(aside.c_str());
            // The aside name is gone by now, whether or not link() succeeded.
            return ok;
        }
    }
    if (!ok) ::unlink(aside.c_str());
    return ok;
}

namespace {

// open(2) flags for an fopen mode ("r", "w", "a", each perhaps with "+", "b", "x").
std::optional<int> openFlags(const char* mode) {
    int flags = 0;
    switch (mode[0]) {
        case 'r': flags = O_RDONLY; break;
        case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
        case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
        default: return std::nullopt;
    }
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        // Swaps the access mode and keeps the rest: "w+" still creates and truncates, but opens
        // for reading too.
        if (*c == '+') flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        if (*c == 'x') flags |= O_EXCL;
    }
    return flags;
}

}  // namespace

FilePtr openFile(std::string_view path, const char* mode) {
    const std::optional<int> flags = path.empty() ? std::nullopt : openFlags(mode);
    if (!flags) {
        errno = EINVAL;
        return nullptr;
    }
    // Not blocking while opening: a pipe or device under a file's name would wait for a peer
    // that never comes. What is not a regular file is refused once opened.
    const int fd = ::open(toNativePath(path).c_str(), *flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Asks the descriptor, not the path, so the answer holds for the very file that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns the descriptor; on failure it is still ours to close.
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return FilePtr(file);
}

// Gives the file's size and leaves the position at the end: seek back before reading.
std::optional<std::int64_t> seekToEnd(std::FILE* file) {
    if (file == nullptr || ::fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
    const off_t end = ::ftello(file);
    if (end < 0) return std::nullopt;
    return static_cast<std::int64_t>(end);
}

bool seekTo(std::FILE* file, std::int64_t offset) {
    return file != nullptr && offset >= 0 && ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

FolderSearch::FolderSearch(std::string_view folder) : folder_(toNativePath(folder)) {
    DIR* dir = folder_.empty() ? nullptr : ::opendir(folder_.c_str());
    // Lets the caller tell a folder that could not be opened from an empty one, as next() returns
    // nullopt for both.
    if (dir == nullptr) error_ = errno;
    handle_ = dir;
}

FolderSearch::~FolderSearch() {
    if (handle_ != nullptr) ::closedir(static_cast<DIR*>(handle_));
}

// Returns entries in the order the system gives them, "." and ".." included.
std::optional<FolderEntry> FolderSearch::next() {
    if (handle_ == nullptr) return std::nullopt;
    // readdir() returns null both at the end and on an error, and sets errno only for the error.
    errno = 0;
    const dirent* entry = ::readdir(static_cast<DIR*>(handle_));
    if (entry == nullptr) {
        error_ = errno;
        return std::nullopt;
    }
    FolderEntry result;
    result.name = entry->d_name;
    if (entry->d_type == DT_DIR) {
        result.isFolder = true;
    } else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        // Some file systems do not fill d_type, and a link counts as what it points to.
        struct stat st {};
        const std::string full = folder_ + "/" + result.name;
        // A link whose target is missing counts as not a folder.
        result.isFolder = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return result;
}

}  // namespace platform

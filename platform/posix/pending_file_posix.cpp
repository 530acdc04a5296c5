/*
 * Builds new content in a temporary file and renames it over the target only after every step
 * succeeded, so readers of the target see the old content or the complete new one. The constructor
 * opens the file, write() appends and remembers a failure, and commit() or the destructor ends it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "platform/posix/aside_file_posix.h"

namespace platform {

PendingFile::PendingFile(std::string_view target) : target_(toNativePath(target)) {
    if (target_.empty()) return;
    removeStaleAside(target_);
    path_ = asideTemplate(target_);
    const int fd = ::mkostemp(path_.data(), O_CLOEXEC);  // mode 0600 until commit()
    if (fd < 0) return;
    handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        created_ = FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                            static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    }
}

PendingFile::~PendingFile() {
    if (handle_ < 0) return;
    ::close(static_cast<int>(handle_));
    ::unlink(path_.c_str());
}

bool PendingFile::write(std::string_view content) {
    if (handle_ < 0 || failed_) return false;
    const int fd = static_cast<int>(handle_);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            failed_ = true;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool PendingFile::commit() {
    if (handle_ < 0) return false;
    const int fd = static_cast<int>(handle_);
    // Cleared first, so the destructor neither closes the descriptor again nor unlinks the path
    // after the rename.
    handle_ = -1;
    // The data is synced before the rename, so the target name does not come to point at content
    // still unwritten.
    bool ok = !failed_ && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(path_.c_str(), target_.c_str()) == 0;
    if (!ok) ::unlink(path_.c_str());
    return ok;
}

}  // namespace platform

/*
 * Takes the identity, size and times of a regular file from one stat call, by path or by open
 * stream; anything else gives none.
 */
#include <sys/stat.h>

#include "platform/file_state.h"
#include "platform/file_system.h"

namespace platform {

namespace {

FileTime fileTime(const timespec& t) {
    return {static_cast<std::int64_t>(t.tv_sec), static_cast<std::uint32_t>(t.tv_nsec)};
}

std::optional<FileState> stateOf(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return FileState{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::int64_t>(st.st_size), fileTime(st.st_mtim),
                     fileTime(st.st_ctim)};
}

}  // namespace

// stat follows links, so a link to a regular file gives that file's state.
std::optional<FileState> regularFileState(std::string_view path) {
    struct stat st {};
    if (path.empty() || ::stat(toNativePath(path).c_str(), &st) != 0) return std::nullopt;
    return stateOf(st);
}

// Asks the open descriptor, so the answer holds even if the path now names another file.
std::optional<FileState> regularFileState(std::FILE* file) {
    struct stat st {};
    if (file == nullptr || ::fstat(::fileno(file), &st) != 0) return std::nullopt;
    return stateOf(st);
}

}  // namespace platform

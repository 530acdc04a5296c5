// What both forms of the file services share: native paths, which differ only by the
// separator, and moving a folder search, whose end is each platform's destructor.

#include "platform/file_system.h"

#include <utility>

namespace platform {

std::string toNativePath(std::string_view path) {
    std::string native(path);
    for (char& c : native) {
        if (c == '/' || c == '\\') c = nativeSeparator;
    }
    return native;
}

FolderSearch::FolderSearch(FolderSearch&& other) noexcept
    : folder_(std::move(other.folder_)),
      handle_(std::exchange(other.handle_, nullptr)),
      error_(other.error_) {}

FolderSearch& FolderSearch::operator=(FolderSearch&& other) noexcept {
    if (this != &other) {
        FolderSearch old(std::move(*this));
        folder_ = std::move(other.folder_);
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = other.error_;
    }
    return *this;
}

}  // namespace platform

#pragma once
// A new version of a file, written beside it under a temporary name and put in its place in one
// step, so that a reader, or a crash, meets the old file or the whole new one, never a part.
// Its creation also tells the file system's present time (see created()).
//
// One object per new version, used by one thread at a time. Nothing here throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_state.h"

namespace platform {

class PendingFile {
public:
    // Creates the temporary file beside `target`, private to the owner (POSIX: ".NAME.XXXXXX",
    // hidden; what an earlier writer of the same target left when it was killed is removed
    // first, so two writers of one target must not run at the same moment). isOpen() tells
    // whether that worked.
    explicit PendingFile(std::string_view target);
    // Removes the temporary file unless commit() put it in place.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool isOpen() const { return handle_ >= 0; }

    // The moment the file system stamped the temporary file with when it was made: the file
    // system's own present time, in its own resolution. A file that changes later gets a stamp
    // no earlier than this one. None when the file is not open.
    std::optional<FileTime> created() const { return created_; }

    // Appends `content`. False when the file is not open or a write failed.
    bool write(std::string_view content);

    // Makes the written content durable and moves the file onto the target in one step, with
    // read and write access for the owner and read access for others (POSIX 0644). False on any
    // failure; the temporary file is then removed and the target left alone. Once per object.
    bool commit();

private:
    std::string target_;
    std::string path_;
    std::intptr_t handle_ = -1;  // POSIX: a file descriptor; Windows: a HANDLE
    bool failed_ = false;
    std::optional<FileTime> created_;
};

}  // namespace platform

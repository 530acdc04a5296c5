#pragma once
// Whether the changed files fit on the game folder's disk, and what the player is told when they
// do not. A fetched file is written beside the old one and replaces it only once it is whole and
// checked, and a package's members wait beside theirs until all are unpacked, so the old files
// free nothing while the new ones arrive: every pending file needs its full size. Nothing throws.

#include <cstdint>
#include <string>
#include <vector>

#include "update/download_entry.h"

// The bytes that the entries of `list` still to be fetched (Pending or InProgress) take on a disk
// whose files are rounded up to `blockSize`: each file's "len" (0 when unknown) and the patch or
// packed copy its download fetches first (update/form_fetch.h), a package's archive and every
// member it holds.
std::uint64_t spaceNeeded(const std::vector<DownloadEntry>& list, std::uint64_t blockSize);

// What a disk that is too full lacks: the bytes needed against the bytes there are.
struct DiskShortfall {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
};

// The message for a disk that is too full, naming what is needed and what is there:
// "磁盘空间不足！更新需要 120.5 MB 可用空间，目前只有 8.0 MB。请清理磁盘后重试！"
std::string diskSpaceText(const DiskShortfall& shortfall);

// A size as a player reads it: "512 KB", "8.0 MB", "2.5 GB" (units of 1024, rounded up).
std::string sizeText(std::uint64_t bytes);

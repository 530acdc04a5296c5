#pragma once
// Making patches and packed copies (the client's side is transfer/file_patch.h). A patch cuts the
// new file into segments and compresses each as a zstd frame of its own with a window of the old
// file as its reference ("patch from" mode, long-distance matching), so the client needs only
// that window and that segment in memory at once. The window lies around the segment's likely
// place in the old file: the segment's offset scaled by the two sizes. Nothing throws; any
// thread, each call on its own files. Memory: the window, the segment and zstd's tables for them
// (about 250 MiB at the full sizes).

#include <atomic>
#include <cstdint>
#include <string>

#include "transfer/file_patch.h"

struct PatchShape {
    std::uint64_t segment = kMaxPatchSegment;  // 1 to kMaxPatchSegment
    std::uint64_t window = kMaxPatchWindow;    // at most kMaxPatchWindow
    // zstd's level. 9, measured on a 96 MiB archive with a 2.5 MiB block replaced: levels 1 to 12
    // all find every match (a 2.6 MB patch, 1.2 s at 9), while 15 and above, whose optimal parser
    // does not search a reference window this large, gave 36 MB in 78 s.
    int level = 9;
    // When set (from a signal handler or another thread), the work stops at the next segment or
    // MiB as a failure with the error "interrupted". May be null.
    const std::atomic<bool>* interrupt = nullptr;
};

// Writes the patch that turns the file at `oldPath` into the file at `newPath` to `patchPath`
// (a new file). False, with `error` set and nothing left at `patchPath`, when a file cannot be
// read or written or the shape is out of bounds. `size` receives the patch's length.
bool makePatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
               const PatchShape& shape, std::uint64_t& size, std::string& error);

// Writes the packed copy of the file at `path` to `packedPath` (a new file), with a window of
// at most 2^kPackedWindowLog. False, with `error` set and nothing left, on a read or write
// failure. `size` receives the copy's length.
bool makePackedCopy(const std::string& path, const std::string& packedPath, int level,
                    std::uint64_t& size, std::string& error,
                    const std::atomic<bool>* interrupt = nullptr);

inline constexpr const char* kPatchMakingInterrupted = "interrupted";

#pragma once
// Turning a fetched patch or packed copy back into a game file. Both are sequences of zstd
// frames (the format is in DESIGN.md, "Patches and packed copies"):
//
// - a patch rebuilds the new file segment by segment, each segment an independent zstd frame
//   made against a window of the old file that a skippable frame before it names (offset and
//   length in the old file, length of the segment);
// - a packed copy is plain zstd of the whole file with a window of at most 2^kPackedWindowLog.
//
// Both are outside input: every size, offset and window is checked, the output never grows past
// the length the file list promises, and memory stays bounded whatever the input says: at most
// kMaxPatchWindow + kMaxPatchSegment (plus the decoder's small tables) while a patch is applied,
// about 2^kPackedWindowLog while a packed copy is unpacked. The bytes go to a sink in order; the
// caller digests and stores them. Nothing throws; any thread, one call per sink.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The largest segment of the new file one patch frame may rebuild.
inline constexpr std::uint64_t kMaxPatchSegment = std::uint64_t{32} << 20;
// The largest window of the old file one patch frame may refer to.
inline constexpr std::uint64_t kMaxPatchWindow = std::uint64_t{160} << 20;
// The window log a patch frame may ask for: room for the old window and the segment.
inline constexpr int kPatchWindowLog = 28;
// The window log a packed copy may ask for (128 MiB).
inline constexpr int kPackedWindowLog = 27;

// The skippable frame that comes before each patch segment: zstd's skippable magic, its content
// size (28), then "LLP1", the old window's offset and length and the segment's length (u64 each,
// little-endian).
inline constexpr std::uint32_t kPatchSegmentMagic = 0x184D2A5E;
inline constexpr std::uint32_t kPatchSegmentHeaderSize = 28;
inline constexpr char kPatchSegmentTag[4] = {'L', 'L', 'P', '1'};

// Receives the rebuilt file's bytes in order; false stops the work (the result is then
// SinkRefused).
using ByteSink = std::function<bool(const char* data, std::size_t size)>;

enum class RebuildResult {
    Done,         // exactly `length` bytes went to the sink
    Damaged,      // the patch or packed copy is not what its format says, or not for this length
    TooLong,      // it would rebuild more than `length` bytes
    TooShort,     // it ended before `length` bytes
    OldUnreadable,  // the old file cannot be read, or is shorter than the patch's windows
    Unreadable,   // the patch or packed copy cannot be read
    SinkRefused,
    OutOfMemory,  // the buffers a frame needs could not be had
};

// A short English name of the result, for debug lines.
const char* rebuildResultName(RebuildResult result);

// Applies the patch at `patchPath` to the file at `oldPath`, sending the new file's `length`
// bytes to `sink`.
RebuildResult applyPatch(const std::string& oldPath, const std::string& patchPath,
                         std::int64_t length, const ByteSink& sink);

// Unpacks the packed copy at `packedPath`, sending its `length` bytes to `sink`.
RebuildResult unpackCopy(const std::string& packedPath, std::int64_t length, const ByteSink& sink);

#pragma once
// The digest record: what the program last saw of each game file and the MD5 it computed then,
// kept in the game folder so that a file whose state has not changed since is not read again.
//
// Each entry holds a file's state (volume and file number, size, content and status change times
// in full resolution; platform/file_state.h), its digest, and when the entry was taken, as the
// file system's own time: a moment no later than the one the state was read in. An entry is
// trusted only when the file's present state equals the recorded one and both its change times
// lie before that moment. A file changed in the same tick of the file system's clock as the entry
// was taken could change again within that tick without any change of state, so such "racy"
// entries are not trusted and the file is digested again. Every change a program can make
// otherwise moves the status change time on, or gives another file number.
//
// The record is a cache: a missing, unreadable or damaged record, one of another format and one
// of another game folder are all taken as empty and replaced by the next save. It is written
// whole beside its place and renamed into it. The format (all numbers little-endian):
//
//   "LLDIGEST"                      8 bytes
//   version                         u32, 1
//   game folder                     u32 length, then the bytes of getGameFolder()
//   entry count                     u32
//   each entry:
//     path                          u32 length, then the bytes: the path relative to the game
//                                   folder as the manifest names it
//     volume, file number           u64, u64
//     size                          i64
//     modified, changed, taken      each i64 seconds since 1970 UTC, u32 nanoseconds
//     MD5                           16 bytes
//   CRC-32 of everything before     u32 (zlib's crc32)
//
// A record is a plain value used by one thread at a time; a loaded record may be read by many
// threads at once. Nothing here throws.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_state.h"
#include "platform/pending_file.h"

// The record's file name at the top of the game folder. The leading "." keeps it, and its
// temporary files (the name, ".", six characters), out of the listing that decides whether the
// game is installed: it is no game file.
inline constexpr std::string_view kDigestRecordName = ".loginloader-digests";

// True when a relative game path names the record or one of its temporary files (case aside, as
// Windows reads names, and however its parts are separated). A manifest that names it is never
// compared, fetched or recorded.
bool isDigestRecordPath(std::string_view relativePath);

struct RecordedDigest {
    platform::FileState state;
    platform::FileTime taken;
    std::array<unsigned char, 16> md5{};

    bool operator==(const RecordedDigest&) const = default;
};

// True when `entry` may stand for a file whose present state is `present`: the same state, and
// both change times before the moment the entry was taken.
bool isTrusted(const RecordedDigest& entry, const platform::FileState& present);

// The 16 bytes of a 32-digit hexadecimal digest text (either case); none for any other text.
std::optional<std::array<unsigned char, 16>> digestBytes(std::string_view text);

// The lowercase text of 16 digest bytes, as fileMd5 gives it.
std::string digestText(const std::array<unsigned char, 16>& bytes);

struct DigestRecord {
    std::string gameFolder;
    std::unordered_map<std::string, RecordedDigest> entries;  // by relative path
};

// Where the record of `gameFolder` (ending with its separator) lives.
std::string digestRecordPath(std::string_view gameFolder);

// The record's file content.
std::string encodeDigestRecord(const DigestRecord& record);

// The record in `content`, or none when it is not a whole record of this format (wrong magic or
// version, a length that runs past the end, bytes after the checksum, a checksum that does not
// match, nanoseconds out of range).
std::optional<DigestRecord> decodeDigestRecord(std::string_view content);

// The record kept in `gameFolder`: empty (with `gameFolder` set) when there is none, it cannot be
// read or decoded, or it belongs to another game folder.
DigestRecord loadDigestRecord(std::string_view gameFolder);

// Writes `record` into `pending` (made beside digestRecordPath(record.gameFolder)) and puts it in
// place. False when that failed; the old record then stays.
bool saveDigestRecord(const DigestRecord& record, platform::PendingFile& pending);

// A file the program wrote itself and checked against a digest as it wrote it.
struct WrittenFile {
    std::string path;  // relative to the game folder, as the manifest names it
    platform::FileState state;  // right after it was put in place
    std::array<unsigned char, 16> md5{};
};

// Adds the files in `written` to the record of `gameFolder`, each taken at the file system's
// present time, and saves it. A file whose state is no longer the one it had when it was put in
// place (something changed it since) loses its entry instead. Whether an entry is trusted later
// is up to isTrusted: a file put in place in the same tick as the record is written is digested
// again at the next start. False when the record could not be written.
bool recordWrittenFiles(std::string_view gameFolder, const std::vector<WrittenFile>& written);

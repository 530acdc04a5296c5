#pragma once
// The manifest's comparison with the game folder (genDiff), the local-file probes behind it, and
// how many threads it reads with. Each probe takes a full local path (parts separated by "/" or
// "\"), reads the disk only, and never fails: what cannot be found or read shows up in the result
// alone. Safe on any thread, except that localFileMd5 uses the MD5 library's one context (see
// md5Library()).

#include <cstdint>
#include <string>
#include <string_view>

#include "manifest/module_manifest.h"

class FileDigester;

// Compares every asset of `manifest` with the file it names under the game folder by size and MD5
// digest (a package by its content files, up to the first that differs) and returns the assets
// that differ; sets the manifest's totalSize to the sum of their `len`. Writes its lines through
// debugLog ("ModuleManifest::genDiff ..."). Needs the MD5 library loaded (else every digest is
// empty). Never fails. A file that the game folder's digest record (manifest/digest_record.h)
// shows unchanged is not read again; the result is the same as when every file is read. The
// record is the only thing it writes, and only when it has something new to say. Reads with
// defaultDiffWorkers() threads. A name the path rule refuses (transfer/game_path_rule.h), and
// the later of two names for one file in another letter case, is not looked at and never
// differs, so it is never fetched: its lines are "ModuleManifest::genDiff skipped path: <path>"
// and "ModuleManifest::genDiff refused path: <path>: <reason>".
diff_map genDiff(ModuleManifest& manifest);

// The same with a given number of reading threads (at least 1; 1 reads on the calling thread).
// The result, totalSize and the lines are the same for any number. For tests and benchmarks.
diff_map genDiff(ModuleManifest& manifest, unsigned workers);

// 0 when no file is there (a folder counts as none); -1 when the file exists but cannot be opened;
// otherwise its length in bytes.
std::int64_t localFileSize(std::string_view path);

// The empty text when no file is there; otherwise fileMd5 of it (empty when it cannot be read).
std::string localFileMd5(std::string_view path);

// Last modification time in seconds since 1970-01-01 UTC; 0 when no file is there or its status
// cannot be read.
std::int64_t localFileTime(std::string_view path);

struct LocalFileState {
    std::int64_t size = 0;
    std::string md5;
};

// localFileSize and localFileMd5 of one path at once, opening the file once, with the digester's
// own context: safe on any thread, one call at a time per digester.
LocalFileState probeLocalFile(std::string_view path, FileDigester& digester);

// The number of threads genDiff reads and digests with: one per core, at most 8.
unsigned defaultDiffWorkers();

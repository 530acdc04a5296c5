#pragma once
// The local-file probes behind ModuleManifest::genDiff, and how many threads it reads with. Each
// probe takes a full local path (parts separated by "/" or "\"), reads the disk only, and never
// fails: what cannot be found or read shows up in the result alone. Safe on any thread, except
// that localFileMd5 uses the MD5 library's one context (see md5Library()).

#include <cstdint>
#include <string>
#include <string_view>

class FileDigester;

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

// The number of threads ModuleManifest::genDiff() reads and digests with: one per core, at most 8.
unsigned defaultDiffWorkers();

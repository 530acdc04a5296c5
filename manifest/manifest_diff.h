#pragma once
// The local-file probes behind ModuleManifest::genDiff. Each takes a full local path (parts
// separated by "/" or "\"), reads the disk only, and never fails: what cannot be found or read
// shows up in the result alone. Safe on any thread, except that localFileMd5 uses the MD5
// library's one context (see md5Library()).

#include <cstdint>
#include <string>
#include <string_view>

// 0 when no file is there (a folder counts as none); -1 when the file exists but cannot be opened;
// otherwise its length in bytes.
std::int64_t localFileSize(std::string_view path);

// The empty text when no file is there; otherwise fileMd5 of it (empty when it cannot be read).
std::string localFileMd5(std::string_view path);

// Last modification time in seconds since 1970-01-01 UTC; 0 when no file is there or its status
// cannot be read.
std::int64_t localFileTime(std::string_view path);

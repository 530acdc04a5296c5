#pragma once
// One element of the download list.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "manifest/module_manifest.h"

enum class DownloadState : std::uint8_t {
    Pending = 0,     // still to fetch
    Done = 1,        // fetched
    InProgress = 2,  // being fetched
};

struct DownloadEntry {
    // Path relative to the game folder, as the manifest names it ("/" or "\" between parts).
    std::string path;
    DownloadState state = DownloadState::Pending;
    // What the manifest promises for the fetched file, so that a wrong body is never taken for
    // the file: the size in bytes ("len"; 0 or less says nothing) and the MD5 text ("md5" as it
    // stands; anything but 32 hexadecimal digits, in either case, says nothing).
    std::int64_t expectedSize = -1;
    std::string expectedMd5;
    // A package (a zip archive): once fetched and checked it is unpacked into the game folder,
    // each member checked against `content`, and the archive is deleted.
    bool package = false;
    std::unordered_map<std::string, ContentFile> content{};
    // A single file: the MD5 of its version in the game folder when the list was made (empty:
    // none there), and the cheaper forms the file list names for it (update/form_fetch.h).
    std::string localMd5{};
    std::map<std::string, FileForm> patches{};
    std::optional<FileForm> packed{};
    // The manifest's "sha256" of the fetched file (of a package: of the archive), 64 lowercase
    // hexadecimal digits; empty: not stated. Checked beside the MD5, in the same pass.
    std::string expectedSha256{};
};

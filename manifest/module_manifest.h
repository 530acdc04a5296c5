#pragma once
// The file manifest ("loginFiles.txt"): every file, or package of files, that the game folder
// must hold, read from a JSON document into plain records. Its comparison with the disk is
// genDiff (manifest/manifest_diff.h).
//
// Outside input: every key is optional and every value may have any type; what does not fit
// leaves its field at the default. Nothing throws. A manifest is used by one thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rapidjson/fwd.h>

// One file inside a package (a member of an asset's "content").
struct ContentFile {
    std::int64_t len = 0;
    std::string md5;
    std::int64_t timestamp = 0;
    std::string path;  // relative to the game folder; defaults to the content key
    std::size_t order = 0;  // its place among the package's "content", from 0
    std::string sha256{};   // "sha256": 64 lowercase hexadecimal digits, or empty (not stated)
};

// A cheaper way to fetch a single file than whole: a patch from an older version ("patches") or a
// packed copy ("packed"). `path` is relative to the release folder (a safe game path), `len` its
// length (positive) and `md5` its digest (32 lowercase hexadecimal digits); a form that lacks any
// of them is not read at all. `sha256` is its "sha256" (64 lowercase hexadecimal digits), or empty
// when the form states none (or not as 64 such digits): then only the MD5 is checked.
struct FileForm {
    std::string path;
    std::int64_t len = 0;
    std::string md5;
    std::string sha256{};
};

// One member of "assets": a single file, or a package (`compressed`) whose files are `content`.
struct Asset {
    std::int64_t len = 0;
    std::int64_t timestamp = 0;  // only logged, never compared
    std::string md5;
    // "sha256" as 64 lowercase hexadecimal digits, checked beside the MD5 on what is fetched (the
    // comparison with the disk uses the MD5 alone); empty when not stated as such.
    std::string sha256;
    std::string path;  // relative to the game folder; defaults to the asset key
    bool compressed = false;
    std::int32_t downloadState = 0;
    std::unordered_map<std::string, ContentFile> content;
    // By the old version's MD5 (lowercase): the patch that turns it into this file.
    std::map<std::string, FileForm> patches;
    std::optional<FileForm> packed;
    std::size_t order = 0;  // its place among "assets", from 0: of two case twins the first wins
};

// One asset that differs from the disk: the manifest's Asset, copied whole, and for a single file
// the MD5 that the comparison computed of the file in the game folder (empty when none is there,
// and for packages).
struct AssetChange : Asset {
    std::string localMd5;
};

// Asset key to the changed asset. Its iteration order is the map's own and means nothing.
using diff_map = std::unordered_map<std::string, AssetChange>;

class ModuleManifest {
public:
    // Loads the manifest at `path` at once (nothing when `path` is empty). Never fails: a manifest
    // that cannot be read is empty and behaves as one with no assets.
    explicit ModuleManifest(std::string_view path = {});

    bool forceUpdate = false;
    bool forceAlert = false;
    std::int64_t totalSize = 0;  // 0 after loading; set by genDiff (manifest/manifest_diff.h)
    std::string packageUrl;      // empty, or ends in "/"
    std::string remoteManifestUrl;
    std::unordered_map<std::string, Asset> assets;
    std::vector<std::string> searchPaths;

    // Reads the file at `path` and fills the record. A missing file (or a folder) leaves it empty
    // silently; an empty or unreadable file, and a text that is not a JSON object or array, print
    // one line to standard output and leave it empty. Called once, by the constructor.
    void loadFile(std::string_view path);

    // The part of loadFile after the read: parses `text` (up to its first NUL byte) and fills the
    // record from an object root. Parse errors print "File parse error %s at <%s>\n".
    void loadText(std::string_view text);

    // Fills the record from a JSON object (the document root).
    void readDocument(const rapidjson::Value& root);

    // One asset from the member `key` of "assets" and its value (an object).
    static Asset readAsset(std::string_view key, const rapidjson::Value& value);
};

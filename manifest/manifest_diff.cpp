#include "manifest/manifest_diff.h"

#include <cstdint>
#include <fstream>

#include "common/debug_log.h"
#include "manifest/module_manifest.h"
#include "platform/file_system.h"
#include "transfer/file_md5.h"
#include "transfer/local_files.h"

std::int64_t localFileSize(std::string_view path) {
    if (!fileExists(path)) return 0;
    std::ifstream file(platform::toNativePath(path), std::ios::binary | std::ios::ate);
    if (!file) return -1;
    const std::streamoff end = file.tellg();
    return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

std::string localFileMd5(std::string_view path) {
    if (!fileExists(path)) return {};
    return fileMd5(path);
}

std::int64_t localFileTime(std::string_view path) {
    if (!fileExists(path)) return 0;
    return platform::fileModificationTime(path).value_or(0);
}

namespace {

// Writes the three lines for a file that differs. `timeLabel` names the manifest's time field as
// the lines have always shown it.
void logDifference(const std::string& localPath, const std::string& path, const std::string& md5,
                   const std::string& expectedMd5, std::int64_t size, std::int64_t expectedSize,
                   std::int64_t expectedTime, const char* timeFormat) {
    debugLog("ModuleManifest::genDiff path: %s md5: %s bit.second.md5: %s\n", path.c_str(),
             md5.c_str(), expectedMd5.c_str());
    debugLog("ModuleManifest::genDiff path: %s len: %lld bit.second.len: %lld\n", path.c_str(),
             static_cast<long long>(size), static_cast<long long>(expectedSize));
    debugLog(timeFormat, path.c_str(), static_cast<long long>(localFileTime(localPath) + 60),
             static_cast<long long>(expectedTime));
}

const char kSingleFileTime[] = "ModuleManifest::genDiff path: %s fTime: %lld valueA.timestamp: %lld\n\n";
const char kContentFileTime[] =
    "ModuleManifest::genDiff path: %s fTime: %lld bit.second.timestamp: %lld\n\n";

// Compares one file with the disk; when it differs, writes its lines and returns true. A path
// that would lead out of the game folder is not looked at: the manifest comes from outside, and
// it could name any file of the machine (a device that never ends, for one). Such a file is never
// fetched either, so it counts as not differing.
bool differs(const std::string& gameFolder, const std::string& path, const std::string& md5,
             std::int64_t len, std::int64_t timestamp, const char* timeFormat) {
    if (!isSafeGamePath(path)) {
        debugLog("ModuleManifest::genDiff skipped path: %s\n", path.c_str());
        return false;
    }
    const std::string localPath = gameFolder + path;
    const std::int64_t size = localFileSize(localPath);
    const std::string digest = localFileMd5(localPath);
    if (digest == md5 && size == len) return false;
    logDifference(localPath, path, digest, md5, size, len, timestamp, timeFormat);
    return true;
}

}  // namespace

diff_map ModuleManifest::genDiff() {
    diff_map changes;
    std::int64_t total = 0;
    const std::string gameFolder = getGameFolder();
    for (const auto& [key, asset] : assets) {
        bool changed = false;
        if (!asset.compressed) {
            changed = differs(gameFolder, asset.path, asset.md5, asset.len, asset.timestamp,
                              kSingleFileTime);
        } else {
            for (const auto& [contentKey, file] : asset.content) {
                if (differs(gameFolder, file.path, file.md5, file.len, file.timestamp,
                            kContentFileTime)) {
                    changed = true;
                    break;
                }
            }
        }
        if (changed) {
            changes.emplace(key, asset);
            // Lengths come from outside: a sum past the 64-bit range stops at its end instead.
            if (__builtin_add_overflow(total, asset.len, &total)) {
                total = asset.len > 0 ? INT64_MAX : INT64_MIN;
            }
        }
    }
    debugLog("ModuleManifest::genDiff diff_map\n");
    for (const auto& [key, change] : changes) debugLog("ModuleManifest::genDiff %s\n", key.c_str());
    totalSize = total;
    return changes;
}

#include "manifest/manifest_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/debug_log.h"
#include "common/ordered_work.h"
#include "manifest/digest_record.h"
#include "manifest/module_manifest.h"
#include "platform/file_state.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "transfer/file_md5.h"
#include "transfer/game_folder.h"
#include "transfer/game_path_rule.h"
#include "transfer/local_files.h"

std::int64_t localFileSize(std::string_view path) {
    if (!fileExists(path)) return 0;
    const platform::FilePtr file = platform::openFile(path, "rb");
    if (!file) return -1;
    return platform::seekToEnd(file.get()).value_or(-1);
}

std::string localFileMd5(std::string_view path) {
    if (!fileExists(path)) return {};
    return fileMd5(path);
}

std::int64_t localFileTime(std::string_view path) {
    if (!fileExists(path)) return 0;
    return platform::fileModificationTime(path).value_or(0);
}

LocalFileState probeLocalFile(std::string_view path, FileDigester& digester) {
    if (!fileExists(path)) return {};
    const platform::FilePtr file = platform::openFile(path, "rb");
    if (!file) return {-1, {}};
    // The digest reads in pieces of its own; a stream buffer would only add a copy.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const std::int64_t size = platform::seekToEnd(file.get()).value_or(-1);
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return {size, {}};
    return {size, digester.digest(file.get())};
}

unsigned defaultDiffWorkers() {
    // Reading is mostly digesting once the files are cached, so more threads than cores only
    // compete; past 8 the disk is the limit.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

namespace {

const char kSingleFileTime[] =
    "ModuleManifest::genDiff path: %s fTime: %lld valueA.timestamp: %lld\n\n";
const char kContentFileTime[] =
    "ModuleManifest::genDiff path: %s fTime: %lld bit.second.timestamp: %lld\n\n";

// One file as the manifest states it.
struct ExpectedFile {
    const std::string* path;
    const std::string* md5;
    std::int64_t len;
    std::int64_t timestamp;
};

// What the digest record is to keep of one file looked at.
struct Recorded {
    const std::string* path;
    RecordedDigest entry;
    const RecordedDigest* kept;  // the record's own entry when it stood for the file
};

// What the comparison of one asset found, in the order it was found: the paths it did not look
// at, then the file that differs, if one does; and what the digest record is to keep of the
// files it looked at.
struct Skipped {
    const std::string* path;
    std::string reason;
};
struct Finding {
    std::vector<Skipped> skipped;
    bool differs = false;
    ExpectedFile file{};
    LocalFileState local;
    std::int64_t localTime = 0;
    std::vector<Recorded> recorded;
};

// The digest record as the comparison uses it, and the names refused as case twins: read by
// every thread, never changed while they run.
struct RecordUse {
    const DigestRecord& old;
    // The file system's time when the comparison began; none when nothing new can be recorded.
    std::optional<platform::FileTime> began;
    // Each path (the manifest's own text) that names, in another letter case, a file an earlier
    // one in the manifest names: the first spelling.
    const std::unordered_map<const std::string*, std::string>& twins;
};

// The case twins of `manifest`: its files taken in document order (a package's content in its
// own order), hand-made assets without one by key. Names the path rule refuses take no part.
std::unordered_map<const std::string*, std::string> caseTwins(const ModuleManifest& manifest) {
    const auto before = [](const auto* a, const auto* b) {
        return a->second.order != b->second.order ? a->second.order < b->second.order
                                                  : a->first < b->first;
    };
    std::vector<const std::pair<const std::string, Asset>*> assets;
    for (const auto& entry : manifest.assets) assets.push_back(&entry);
    std::sort(assets.begin(), assets.end(), before);
    GamePathNames names;
    std::unordered_map<const std::string*, std::string> twins;
    const auto take = [&](const std::string& path) {
        if (!isSafeGamePath(path) || isDigestRecordPath(path)) return;
        if (const std::string* first = names.take(path)) twins.emplace(&path, *first);
    };
    for (const auto* asset : assets) {
        if (!asset->second.compressed) {
            take(asset->second.path);
            continue;
        }
        std::vector<const std::pair<const std::string, ContentFile>*> content;
        for (const auto& file : asset->second.content) content.push_back(&file);
        std::sort(content.begin(), content.end(), before);
        for (const auto* file : content) take(file->second.path);
    }
    return twins;
}

// The size and digest of one game file, as probeLocalFile gives them: from the record when it
// holds the file's present state, else read from the disk. `entry` receives what the record is
// to keep of the file: the entry it held, or a new one with the state the file had just before
// it was read, when that was last changed before the comparison began. Whatever changes the file
// after that moment, during its reading included, gives it a later status change time than the
// one recorded, so the entry is never trusted. (A file changed in the tick the comparison began
// in might change again within that tick, unseen: it is read again next time.)
LocalFileState observe(const std::string& localPath, const std::string& relative,
                       const RecordUse& record, FileDigester& digester,
                       std::optional<RecordedDigest>& entry, const RecordedDigest*& kept) {
    const auto state = platform::regularFileState(localPath);
    if (state) {
        const auto found = record.old.entries.find(relative);
        if (found != record.old.entries.end() && isTrusted(found->second, *state)) {
            entry = found->second;
            kept = &found->second;
            return {state->size, digestText(found->second.md5)};
        }
    }
    LocalFileState local = probeLocalFile(localPath, digester);
    const auto bytes = digestBytes(local.md5);
    if (record.began && state && bytes) {
        RecordedDigest fresh{*state, *record.began, *bytes};
        if (isTrusted(fresh, *state)) entry = fresh;
    }
    return local;
}

// Compares one file with the disk; true when it differs, with what was found in `finding`. A path
// that would lead out of the game folder is not looked at: the manifest comes from outside, and it
// could name any file of the machine (a device that never ends, for one). Such a file is never
// fetched either, so it counts as not differing. Nor is the digest record, which is no game file.
bool differs(const std::string& gameFolder, const ExpectedFile& expected, const RecordUse& record,
             FileDigester& digester, Finding& finding) {
    const char* problem = gamePathProblem(*expected.path);
    if (problem == nullptr && isDigestRecordPath(*expected.path)) problem = "the program's digest record";
    if (problem != nullptr) {
        finding.skipped.push_back({expected.path, problem});
        return false;
    }
    if (const auto twin = record.twins.find(expected.path); twin != record.twins.end()) {
        finding.skipped.push_back(
            {expected.path, "the same file as " + twin->second + " where letter case does not count"});
        return false;
    }
    const std::string localPath = gameFolder + *expected.path;
    std::optional<RecordedDigest> entry;
    const RecordedDigest* kept = nullptr;
    LocalFileState local = observe(localPath, *expected.path, record, digester, entry, kept);
    if (entry) finding.recorded.push_back({expected.path, *entry, kept});
    if (local.md5 == *expected.md5 && local.size == expected.len) return false;
    finding.differs = true;
    finding.file = expected;
    finding.local = std::move(local);
    finding.localTime = localFileTime(localPath);
    return true;
}

// A package differs at its first content file that differs; the files after it are not read.
void examine(const std::string& gameFolder, const Asset& asset, const RecordUse& record,
             FileDigester& digester, Finding& finding) {
    if (!asset.compressed) {
        differs(gameFolder, {&asset.path, &asset.md5, asset.len, asset.timestamp}, record,
                digester, finding);
        return;
    }
    for (const auto& [contentKey, file] : asset.content) {
        if (differs(gameFolder, {&file.path, &file.md5, file.len, file.timestamp}, record,
                    digester, finding)) {
            return;
        }
    }
}

void logFinding(const Finding& finding, const char* timeFormat) {
    for (const Skipped& skipped : finding.skipped) {
        debugLog("ModuleManifest::genDiff skipped path: %s\n", skipped.path->c_str());
        debugLog("ModuleManifest::genDiff refused path: %s: %s\n", skipped.path->c_str(),
                 skipped.reason.c_str());
    }
    if (!finding.differs) return;
    const char* path = finding.file.path->c_str();
    debugLog("ModuleManifest::genDiff path: %s md5: %s bit.second.md5: %s\n", path,
             finding.local.md5.c_str(), finding.file.md5->c_str());
    debugLog("ModuleManifest::genDiff path: %s len: %lld bit.second.len: %lld\n", path,
             static_cast<long long>(finding.local.size), static_cast<long long>(finding.file.len));
    debugLog(timeFormat, path, static_cast<long long>(finding.localTime + 60),
             static_cast<long long>(finding.file.timestamp));
}

}  // namespace

diff_map genDiff(ModuleManifest& manifest) { return genDiff(manifest, defaultDiffWorkers()); }

diff_map genDiff(ModuleManifest& manifest, unsigned workers) {
    // Assets are read on several threads, a package's files one after another on one of them,
    // and every finding is taken up here in map order: the lines, the map and the total come out
    // as one thread reading everything in order would give them.
    std::vector<const std::pair<const std::string, Asset>*> order;
    order.reserve(manifest.assets.size());
    for (const auto& entry : manifest.assets) order.push_back(&entry);
    workers = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(order.size())));

    const std::string gameFolder = getGameFolder();
    // The record's temporary file is made first: its time stamp is the file system's time before
    // any file is looked at. Without a game folder there is no record.
    std::optional<platform::PendingFile> pending;
    if (!gameFolder.empty()) pending.emplace(digestRecordPath(gameFolder));
    const DigestRecord oldRecord =
        gameFolder.empty() ? DigestRecord{} : loadDigestRecord(gameFolder);
    const auto twins = caseTwins(manifest);
    const RecordUse record{oldRecord, pending ? pending->created() : std::nullopt, twins};
    // What the new record is to hold, and whether it would hold what the old one does.
    std::vector<Recorded> recorded;
    recorded.reserve(oldRecord.entries.size());
    bool recordChanged = false;
    std::vector<FileDigester> digesters;  // one read buffer each: memory stays workers x chunk
    digesters.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) digesters.emplace_back(md5Library());
    const std::size_t window = 64 * std::size_t{workers};
    std::vector<Finding> findings(std::min(window, order.size()));

    diff_map changes;
    std::int64_t total = 0;
    runInOrder(
        order.size(), workers, findings.size(),
        [&](unsigned worker, std::size_t index) {
            examine(gameFolder, order[index]->second, record, digesters[worker],
                    findings[index % findings.size()]);
        },
        [&](std::size_t index) {
            Finding& finding = findings[index % findings.size()];
            const auto& [key, asset] = *order[index];
            logFinding(finding, asset.compressed ? kContentFileTime : kSingleFileTime);
            for (const Recorded& file : finding.recorded) {
                recordChanged = recordChanged || file.kept == nullptr;
                recorded.push_back(file);
            }
            if (finding.differs) {
                AssetChange change{asset, {}};
                if (!asset.compressed) change.localMd5 = finding.local.md5;
                changes.emplace(key, std::move(change));
                // Lengths come from outside: a sum past the 64-bit range stops at its end instead.
                if (__builtin_add_overflow(total, asset.len, &total)) {
                    total = asset.len > 0 ? INT64_MAX : INT64_MIN;
                }
            }
            finding = {};
        });
    debugLog("ModuleManifest::genDiff diff_map\n");
    for (const auto& [key, change] : changes) debugLog("ModuleManifest::genDiff %s\n", key.c_str());
    // The record is written only when it would say something new: a start at which nothing
    // changed, where every old entry stood for a file, writes nothing. Two assets may name one
    // file, so entries are told apart by which old entry they are.
    if (!recordChanged) {
        std::vector<const RecordedDigest*> used;
        used.reserve(recorded.size());
        for (const Recorded& file : recorded) used.push_back(file.kept);
        std::sort(used.begin(), used.end());
        recordChanged = std::unique(used.begin(), used.end()) - used.begin() !=
                        static_cast<std::ptrdiff_t>(oldRecord.entries.size());
    }
    if (pending && pending->isOpen() && recordChanged) {
        DigestRecord newRecord{gameFolder, {}};
        newRecord.entries.reserve(recorded.size());
        for (const Recorded& file : recorded) {
            newRecord.entries.insert_or_assign(*file.path, file.entry);
        }
        saveDigestRecord(newRecord, *pending);
    }
    manifest.totalSize = total;
    return changes;
}

#include "update/list_trust.h"

#include <algorithm>

#include "common/debug_log.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "transfer/game_folder.h"
#include "transfer/release_files.h"
#include "update/accepted_releases.h"
#include "update/bounded_fetch.h"

namespace {

bool refused(std::string_view document, std::string_view base, const std::string& reason) {
    debugLog("fetchList: %s from %s is not taken: %s\n", std::string(document).c_str(),
             std::string(base).c_str(), reason.c_str());
    return false;
}

std::int64_t keptValue(const AcceptedReleases& state, const std::string& name) {
    const auto kept = state.find(name);
    return kept == state.end() ? 0 : kept->second;
}

// The root to walk from: the kept document when it reads and is signed by its own root keys,
// else the build's.
TrustRoot startingRoot(const UpdateHosts& hosts) {
    const std::string path = getGameFolder() + kKeptRootFileName;
    if (platform::fileAttributes(path)) {
        if (const auto text = readSmallFile(path, kRootDocumentLimit)) {
            const auto document = parseRootDocument(*text);
            if (document &&
                validSignatureCount(rootMessage(document->root), document->signatures,
                                    document->root.rootKeys) >= document->root.rootThreshold) {
                return document->root;
            }
        }
        debugLog("fetchList: %s is damaged; the roots are walked from the build's\n",
                 kKeptRootFileName);
    }
    return hosts.firstRoot;
}

}  // namespace

bool refreshListTrust(const UpdateHosts& hosts, std::string_view base, ListTrust& trust) {
    if (trust.ready) return true;
    const std::string local = getGameFolder() + "trust.part";
    AcceptedReleasesFile state = readKeptReleases();
    if (state.damaged) {
        debugLog("fetchList: %s is damaged; any validly signed release is taken\n",
                 kAcceptedReleasesFileName);
    }
    AcceptedReleases& kept = state.releases;
    const std::int64_t now = platform::realtimeSeconds();

    const std::int64_t keptRoot = keptValue(kept, kKeptRootVersionName);
    TrustRoot root = startingRoot(hosts);
    std::optional<RootDocument> newest;
    for (int step = 0; step < kMaxRootSteps; ++step) {
        const std::string name = rootDocumentName(root.version + 1);
        const auto text = fetchSmallDocument(base, name, local, kRootDocumentLimit);
        if (!text) break;  // the host has none: the root walked to is the newest
        const RootStep next = checkRootStep(root, *text);
        if (next.verdict != RootVerdict::Valid)
            return refused(name, base, describeRootVerdict(next.verdict));
        const TrustRoot& taken = next.document->root;
        // A rotated key's sequences may be a thief's: forget them, so the next honest one is taken.
        // Only for a root this machine has not taken before: the sequences kept were kept under
        // the root it took last, so walking again from the build's root (a reinstall, a damaged
        // "root.dat") forgets nothing.
        const bool firstTaken = taken.version > keptRoot;
        if (firstTaken && keysDiffer(root.releaseKeys, taken.releaseKeys)) {
            kept.erase(kUpdateListRemoteName);
            kept.erase(kFileListRemoteName);
        }
        if (firstTaken && root.timestampKey != taken.timestampKey) kept.erase(kTimestampName);
        root = taken;
        newest = next.document;
    }
    const std::string newestName = rootDocumentName(root.version);
    if (root.version < keptRoot) {
        return refused(newestName, base,
                       "the root was rolled back (version " + std::to_string(root.version) +
                           ", taken before: " + std::to_string(keptRoot) + ")");
    }
    if (root.expires && *root.expires <= now)
        return refused(newestName, base, "the newest root has expired");
    // The root document is written first: a crash between the two leaves a newer root with an
    // older version kept, which the next run keeps then. A copy of the state that is behind the
    // other (a crash between the two writes) is written anew too.
    if (newest && !platform::writeFileAtomically(getGameFolder() + kKeptRootFileName,
                                                 formatRootDocument(*newest),
                                                 platform::FileAccess::Normal)) {
        debugLog("fetchList: cannot keep root %lld\n", static_cast<long long>(root.version));
    }
    const auto keep = [&kept] {
        if (!writeKeptReleases(kept)) {
            debugLog("fetchList: cannot write %s\n", kAcceptedReleasesFileName);
        }
    };
    if (root.version > keptRoot && root.version > 1) {
        kept[kKeptRootVersionName] = root.version;
        keep();  // before the timestamp, which may yet be refused
    } else if (state.behind) {
        keep();
    }

    std::optional<TimestampDocument> timestamp;
    if (root.timestampKey) {
        const auto text = fetchSmallDocument(base, kTimestampName, local, kTimestampLimit);
        if (!text) return refused(kTimestampName, base, "no timestamp served");
        const std::int64_t lowest = keptValue(kept, kTimestampName);
        const TimestampCheck check = checkTimestamp(*text, *root.timestampKey, lowest, now);
        if (check.verdict == TimestampVerdict::Older) {
            return refused(kTimestampName, base,
                           std::string(describeTimestampVerdict(check.verdict)) + " (timestamp " +
                               std::to_string(check.timestamp->sequence) +
                               ", taken before: " + std::to_string(lowest) + ")");
        }
        if (check.verdict != TimestampVerdict::Valid) {
            return refused(kTimestampName, base, describeTimestampVerdict(check.verdict));
        }
        timestamp = check.timestamp;
        if (timestamp->sequence > lowest || !kept.count(kTimestampName)) {
            kept[kTimestampName] = timestamp->sequence;
            keep();
        }
    }
    trust.root = root;
    trust.timestamp = timestamp;
    trust.ready = true;
    return true;
}

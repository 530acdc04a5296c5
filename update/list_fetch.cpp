#include "update/list_fetch.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/debug_log.h"
#include "manifest/list_signature.h"
#include "platform/clock.h"
#include "platform/file_state.h"
#include "platform/file_system.h"
#include "update/accepted_releases.h"
#include "update/bounded_fetch.h"

namespace {

void removeLocalFile(const std::string& path) {
    platform::setNormalAttributes(path);
    platform::deleteFile(path);
}

struct Verdict {
    ListVerdict verdict = ListVerdict::Malformed;
    std::int64_t sequence = 0;  // the signature's
    std::int64_t lowest = 0;    // the one kept for the list
    bool unmatched = false;     // genuine, but not the list the timestamp names
};

// The verdict on the list in `localPath`, signed as `name`, by the signatures `signatures` (a
// ".sig" or ".sigs"), against the run's root and timestamp; keeps a higher sequence.
Verdict checkFetchedList(const ListTrust& trust, const std::string& name,
                         const std::string& localPath, const std::string& signatures) {
    AcceptedReleasesFile state = readKeptReleases();
    if (state.damaged) {
        debugLog("fetchList: %s is damaged; any validly signed release is taken\n",
                 kAcceptedReleasesFileName);
    }
    const auto kept = state.releases.find(name);
    const std::int64_t lowest = kept == state.releases.end() ? 0 : kept->second;
    const auto digest = platform::fileSha256(localPath);
    if (!digest) return {ListVerdict::Malformed, 0, lowest};
    const ListCheck check =
        checkListSignatures(signatures, name, *digest, trust.root.releaseKeys,
                            trust.root.releaseThreshold, lowest, platform::realtimeSeconds());
    if (check.verdict != ListVerdict::Valid) return {check.verdict, check.sequence, lowest};
    if (trust.timestamp) {
        // Only the bytes and the release the timestamp names: nothing older, nothing of another
        // release from another host.
        const TimestampEntry* entry = timestampEntryFor(*trust.timestamp, name);
        const auto file = platform::regularFileState(localPath);
        if (entry == nullptr || !file || file->size != entry->length || entry->sha256 != *digest ||
            entry->sequence != check.sequence) {
            return {ListVerdict::Valid, check.sequence, lowest, true};
        }
    }
    if (check.sequence > lowest || state.damaged || state.behind || kept == state.releases.end()) {
        state.releases[name] = check.sequence;
        // The list is genuine either way: a failed write only lets a later replay of a release
        // between the kept one and this one through.
        if (!writeKeptReleases(state.releases)) {
            debugLog("fetchList: cannot write %s\n", kAcceptedReleasesFileName);
        }
    }
    return {check.verdict, check.sequence, lowest};
}

// The signatures `suffix` of the list, or none when not served.
std::optional<std::string> fetchSignatures(std::string_view base, std::string_view remoteName,
                                           std::string_view suffix, const std::string& local,
                                           std::uint64_t limit) {
    return fetchSmallDocument(base, signatureRemoteName(remoteName, suffix),
                              local + std::string(suffix), limit);
}

}  // namespace

std::string signatureRemoteName(std::string_view remoteName, std::string_view suffix) {
    const std::size_t query = std::min(remoteName.find('?'), remoteName.size());
    return std::string(remoteName.substr(0, query)) + std::string(suffix) +
           std::string(remoteName.substr(query));
}

ListFetch fetchList(const UpdateHosts& hosts, ListTrust& trust, std::string_view base,
                    std::string_view remoteName, std::string_view localPath, std::uint64_t limit) {
    const std::string local(localPath);
    const std::string name(remoteName.substr(0, remoteName.find('?')));
    const bool signedLists = !hosts.firstRoot.releaseKeys.empty();
    if (signedLists && !refreshListTrust(hosts, base, trust)) {
        removeLocalFile(local);
        return ListFetch::Refused;
    }
    // With a timestamp, the list is no longer than it says.
    const TimestampEntry* entry =
        trust.timestamp ? timestampEntryFor(*trust.timestamp, name) : nullptr;
    const std::uint64_t within =
        entry != nullptr ? std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(entry->length))
                         : limit;
    // The lists compress well and may be served so ("<list>.gz" beside them); signatures are
    // tiny and go as they are.
    if (!fetchWithin(base, remoteName, local, within, ContentCoding::Gzip))
        return ListFetch::NotServed;
    if (!signedLists) return ListFetch::Taken;

    // ".sig" first, which every release has; ".sigs" when that one alone is not enough (a
    // threshold above one, a release key the root no longer names).
    std::optional<std::string> signature =
        fetchSignatures(base, remoteName, kListSignatureSuffix, local, hosts.signatureLimit);
    Verdict verdict = signature ? checkFetchedList(trust, name, local, *signature) : Verdict{};
    if (verdict.verdict != ListVerdict::Valid) {
        if (auto several = fetchSignatures(base, remoteName, kListSignaturesSuffix, local,
                                           kListSignaturesLimit)) {
            signature = std::move(several);
            verdict = checkFetchedList(trust, name, local, *signature);
        }
    }
    if (verdict.verdict == ListVerdict::Valid && !verdict.unmatched) return ListFetch::Taken;

    removeLocalFile(local);
    const std::string where = name + " from " + std::string(base);
    if (verdict.unmatched) {
        debugLog("fetchList: %s is not taken: not the list the timestamp names\n", where.c_str());
    } else if (verdict.verdict == ListVerdict::OlderRelease) {
        debugLog("fetchList: %s is not taken: %s (release %lld, taken before: %lld)\n",
                 where.c_str(), describeListVerdict(verdict.verdict),
                 static_cast<long long>(verdict.sequence), static_cast<long long>(verdict.lowest));
    } else {
        debugLog("fetchList: %s is not taken: %s\n", where.c_str(),
                 signature ? describeListVerdict(verdict.verdict) : "no signature served");
    }
    return ListFetch::Refused;
}

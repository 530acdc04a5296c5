#include "update/list_fetch.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "common/debug_log.h"
#include "manifest/list_signature.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "transfer/http_download.h"
#include "update/accepted_releases.h"

namespace {

void removeLocalFile(const std::string& path) {
    platform::setNormalAttributes(path);
    platform::deleteFile(path);
}

// A body over `limit` bytes ends the transfer as a failure. With gzip the observer sees the
// decoded bytes, so the limit bounds what a small compressed body can expand to.
bool fetchWithin(std::string_view base, std::string_view name, const std::string& localPath,
                 std::uint64_t limit, ContentCoding coding) {
    std::uint64_t received = 0;
    const BodyObserver withinLimit = [&received, limit](const char*, std::size_t size) {
        received += size;
        return received <= limit;
    };
    return downloadFileReporting(base, name, localPath, nullptr, nullptr, nullptr, withinLimit,
                                 nullptr, coding) == 0;
}

// The whole file, or none when it cannot be read or holds more than `limit` bytes.
std::optional<std::string> readSmallFile(const std::string& path, std::uint64_t limit) {
    platform::FilePtr file = platform::openFile(path, "rb");
    if (!file) return std::nullopt;
    std::string text(static_cast<std::size_t>(limit) + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    if (std::ferror(file.get()) || text.size() > limit) return std::nullopt;
    return text;
}

struct Verdict {
    ListVerdict verdict = ListVerdict::Malformed;
    std::int64_t sequence = 0;  // the signature's
    std::int64_t lowest = 0;    // the one kept for the list
};

// The verdict on the list in `localPath`, signed as `name`; keeps a higher sequence.
Verdict checkFetchedList(const UpdateHosts& hosts, const std::string& name,
                         const std::string& localPath, const std::string& signatureText) {
    AcceptedReleasesFile state = readAcceptedReleases();
    if (state.damaged) {
        debugLog("fetchList: %s is damaged; any validly signed release is taken\n",
                 kAcceptedReleasesFileName);
    }
    const auto kept = state.releases.find(name);
    const std::int64_t lowest = kept == state.releases.end() ? 0 : kept->second;
    const auto digest = platform::fileSha256(localPath);
    if (!digest) return {ListVerdict::Malformed, 0, lowest};
    const ListCheck check = checkListSignature(signatureText, name, *digest, hosts.releaseKeys,
                                               lowest, platform::realtimeSeconds());
    if (check.verdict == ListVerdict::Valid &&
        (check.sequence > lowest || state.damaged || kept == state.releases.end())) {
        state.releases[name] = check.sequence;
        // The list is genuine either way: a failed write only lets a later replay of a release
        // between the kept one and this one through.
        if (!writeAcceptedReleases(state.releases)) {
            debugLog("fetchList: cannot write %s\n", kAcceptedReleasesFileName);
        }
    }
    return {check.verdict, check.sequence, lowest};
}

}  // namespace

std::string signatureRemoteName(std::string_view remoteName) {
    const std::size_t query = std::min(remoteName.find('?'), remoteName.size());
    return std::string(remoteName.substr(0, query)) + std::string(kListSignatureSuffix) +
           std::string(remoteName.substr(query));
}

ListFetch fetchList(const UpdateHosts& hosts, std::string_view base, std::string_view remoteName,
                    std::string_view localPath, std::uint64_t limit) {
    const std::string local(localPath);
    // The lists compress well and may be served so ("<list>.gz" beside them); signatures are
    // tiny and go as they are.
    if (!fetchWithin(base, remoteName, local, limit, ContentCoding::Gzip)) {
        return ListFetch::NotServed;
    }
    if (hosts.releaseKeys.empty()) return ListFetch::Taken;

    const std::string name(remoteName.substr(0, remoteName.find('?')));
    const std::string localSignature = local + std::string(kListSignatureSuffix);
    std::optional<std::string> signature;
    if (fetchWithin(base, signatureRemoteName(remoteName), localSignature, hosts.signatureLimit,
                    ContentCoding::Identity)) {
        signature = readSmallFile(localSignature, hosts.signatureLimit);
    }
    removeLocalFile(localSignature);
    const Verdict verdict = signature ? checkFetchedList(hosts, name, local, *signature) : Verdict{};
    if (verdict.verdict == ListVerdict::Valid) return ListFetch::Taken;

    removeLocalFile(local);
    if (verdict.verdict == ListVerdict::OlderRelease) {
        debugLog("fetchList: %s from %s is not taken: %s (release %lld, taken before: %lld)\n",
                 name.c_str(), std::string(base).c_str(), describeListVerdict(verdict.verdict),
                 static_cast<long long>(verdict.sequence), static_cast<long long>(verdict.lowest));
    } else {
        debugLog("fetchList: %s from %s is not taken: %s\n", name.c_str(),
                 std::string(base).c_str(),
                 signature ? describeListVerdict(verdict.verdict) : "no signature served");
    }
    return ListFetch::Refused;
}

#include "update/update_run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "common/debug_log.h"
#include "manifest/manifest_diff.h"
#include "manifest/module_manifest.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "transfer/game_folder.h"
#include "transfer/http_download.h"
#include "update/download_phase.h"
#include "update/form_fetch.h"
#include "update/leftovers.h"
#include "update/list_fetch.h"

namespace {

// Deletes a local copy before it is fetched again, so a failed fetch never leaves the old one.
void removeLocalFile(const std::string& path) {
    platform::setNormalAttributes(path);
    platform::deleteFile(path);
}

// Fetches "updates.txt" from the primary host into "updates.dat" and reads it into the list. The
// old copy goes first, so a failed fetch never leaves it behind.
void fetchPrimaryUpdateList(UpdateState& state) {
    const std::string localList = getGameFolder() + kUpdateListFileName;
    removeLocalFile(localList);
    if (fetchList(state.hosts, state.trust, state.hosts.primaryBaseUrl, kUpdateListRemoteName, localList,
                  state.hosts.updateListLimit) == ListFetch::Taken) {
        readUpdateList(state.updateList);
    }
}

// The bases to try: the primary host's update list, or, when that gives none, the one-line
// fallback list with the secondary host.
void fetchUpdateList(UpdateState& state) {
    if (state.updateList.empty()) fetchPrimaryUpdateList(state);
    if (state.updateList.empty()) {
        writeFallbackUpdateList(state.hosts.secondaryBaseUrl);
        state.updateList.push_back(state.hosts.secondaryBaseUrl);
    }
}

// The one entry of a run that installs the game.
DownloadEntry installerEntry() {
    return DownloadEntry{kInstallerName, DownloadState::Pending, -1, {}, false, {}};
}

void startDownloadPhase(UpdateState& state) {
    state.downloadThreadHandle = std::thread([&state] { downloadThread(state); });
}

// Not installed: the installer alone, from the first base that answers.
void prepareInstall(UpdateState& state) {
    state.downloadList.clear();
    state.downloadList.push_back(installerEntry());
    state.totalCount = 1;
    const std::string game = getGameFolder();
    platform::createFolder(game);
    removeInstallerLeftovers(game, state.leftovers);

    fetchUpdateList(state);
    // Probe each base with the file list, which every host serves and which is small; the copy
    // is not kept.
    const std::string probeFile = game + kFileListRemoteName;
    for (const std::string& base : state.updateList) {
        state.currentBaseUrl = base;
        removeLocalFile(probeFile);
        const bool served = fetchList(state.hosts, state.trust, base, kFileListRemoteName, probeFile,
                                      state.hosts.fileListLimit) == ListFetch::Taken;
        removeLocalFile(probeFile);
        if (served) break;
    }
}

}  // namespace

std::string fileListRemoteName(std::int64_t now) {
    const std::tm local = platform::localCalendarTime(now);
    char stamp[64] = {};
    std::strftime(stamp, sizeof stamp, kFileListStampFormat, &local);
    return std::string(kFileListRemoteName) + kFileListTimeQuery + stamp;
}

std::int32_t fetchUpdateConfig(UpdateState& state) {
    fetchUpdateList(state);

    const std::string remoteName = fileListRemoteName(platform::realtimeSeconds());
    const std::string localFileList = getGameFolder() + kFileListLocalName;
    removeLocalFile(localFileList);
    bool refused = false;
    for (const std::string& base : state.updateList) {
        state.currentBaseUrl = base;
        const ListFetch fetched =
            fetchList(state.hosts, state.trust, base, remoteName, localFileList, state.hosts.fileListLimit);
        if (fetched == ListFetch::Taken) return kConfigFetched;
        refused = refused || fetched == ListFetch::Refused;
    }
    if (refused) {
        debugLog("fetchUpdateConfig: no host served a file list with a valid signature; "
                 "nothing is fetched\n");
    }

    // No host served the file list: refresh the local update list for the next start, then let
    // the game start as it is. A partial file list is not left behind.
    removeLocalFile(localFileList);
    state.updateList.clear();
    fetchPrimaryUpdateList(state);
    reportFinished(state.events);
    return kConfigUnavailable;
}

std::int32_t buildDownloadList(UpdateState& state) {
    const std::string localFileList = getGameFolder() + kFileListLocalName;
    {
        ModuleManifest manifest(localFileList);
        const diff_map changes = genDiff(manifest);
        std::vector<DownloadEntry> entries;
        // With patches or packed copies in the list, the rule weighs what will be fetched: each
        // file by the form its download uses first. Without them, the changed files' sum.
        const bool forms = std::any_of(manifest.assets.begin(), manifest.assets.end(), [](const auto& a) {
            return !a.second.patches.empty() || a.second.packed.has_value();
        });
        std::int64_t totalSize = forms ? 0 : manifest.totalSize;
        for (const auto& [key, change] : changes) {
            DownloadEntry entry{change.path, DownloadState::Pending, change.len, change.md5,
                                change.compressed, change.content, change.localMd5, change.patches,
                                change.packed, change.sha256};
            // Lengths come from outside: a sum past the 64-bit range stops at its end instead.
            if (forms && __builtin_add_overflow(totalSize, bytesToFetch(entry), &totalSize)) {
                totalSize = INT64_MAX;
            }
            if (isSafeGamePath(change.path)) entries.push_back(std::move(entry));
        }
        if (totalSize > kInstallerSizeLimit) {
            state.downloadList.clear();
            state.downloadList.push_back(installerEntry());
        } else if (totalSize > 0) {
            state.downloadList = std::move(entries);
        }
        // Once the list is known: only a partial body of a file it fetches may be continued.
        removeLeftovers(getGameFolder(), state.leftovers, manifest.assets, state.downloadList);
    }
    removeLocalFile(localFileList);
    state.totalCount = static_cast<std::int32_t>(state.downloadList.size());
    return state.totalCount;
}

int runUpdate(UpdateState& state) {
    const std::string game = getGameFolder();
    // Without a game folder every local path would fall in the current folder instead.
    if (game.empty()) {
        stopWithFailure(state.events, kConfigFailedText, kNoticeCaption);
        return 0;
    }
    bool installed = false;
    if (const auto attributes = platform::fileAttributes(game); attributes) {
        const FileList files = listAllFiles(game);
        installed = files.size() >= static_cast<size_t>(kMinInstalledFileCount);
        state.leftovers = leftoverCandidates(game, files);
    }

    if (!installed) {
        prepareInstall(state);
        startDownloadPhase(state);
        return 0;
    }

    const std::int32_t config = fetchUpdateConfig(state);
    if (config == kConfigUnavailable) return 0;
    if (config != kConfigFetched) {
        stopWithFailure(state.events, kConfigFailedText, kNoticeCaption);
        return 0;
    }

    if (buildDownloadList(state) == 0) {
        reportFinished(state.events);
        return 0;
    }
    startDownloadPhase(state);
    return 0;
}

void startUpdateRun(UpdateState& state) {
    state.workerThread = std::thread([&state] { runUpdate(state); });
}

#include "update/download_phase.h"

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "transfer/game_folder.h"
#include "transfer/release_files.h"
#include "update/disk_space.h"
#include "update/download_progress.h"
#include "update/download_scheduler.h"
#include "update/entry_fetch.h"
#include "update/fetch_attempt.h"

namespace {

// The context whose transfer the progress sink reports for, on the thread that runs it (a
// ProgressSink carries no context of its own).
thread_local const FetchContext* reportingFor = nullptr;

// Sets and clears reportingFor around one thread's fetches.
class ReportingFor {
public:
    explicit ReportingFor(const FetchContext& context) { reportingFor = &context; }
    ~ReportingFor() { reportingFor = nullptr; }
    ReportingFor(const ReportingFor&) = delete;
    ReportingFor& operator=(const ReportingFor&) = delete;
};

// One thread of a phase that fetches several files at once: fetches entries until none is left
// or the phase ends.
void fetchInTurn(UpdateState& state, DownloadScheduler& scheduler, FetchContext& context) {
    const ReportingFor reporting(context);
    while (DownloadEntry* entry = scheduler.take(context.worker)) {
        bool fetched = fetchEntry(state, *entry, context);
        if (fetched && entry->path == kInstallerName) fetched = fetchInstallerSignature(state, context);
        scheduler.finish(context.worker, *entry, fetched);
        if (!fetched) break;
    }
}

// The list's pending entries, fetched one after another in list order; false after a lasting
// failure.
bool fetchOneAfterAnother(UpdateState& state, FetchContext& context) {
    context.state = &state;
    const ReportingFor reporting(context);
    for (DownloadEntry& entry : state.downloadList) {
        if (entry.state != DownloadState::Pending) continue;
        entry.state = DownloadState::InProgress;
        if (!fetchEntry(state, entry, context)) return false;
        if (entry.path == kInstallerName && !fetchInstallerSignature(state, context)) return false;
        ++state.doneCount;
        entry.state = DownloadState::Done;
    }
    return true;
}

// The list's pending entries, fetched by up to `workers` threads at once; false after a lasting
// failure, with `outcome` telling whether a full disk or a folder that may not be written was the
// cause. Every thread has joined when
// it returns.
bool fetchSeveralAtOnce(UpdateState& state, std::size_t workers,
                        std::vector<WrittenFile>& written, FetchContext& outcome) {
    DownloadScheduler scheduler(state, workers);
    std::vector<FetchContext> contexts(workers);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        contexts[i].scheduler = &scheduler;
        contexts[i].worker = i;
        try {
            threads.emplace_back(fetchInTurn, std::ref(state), std::ref(scheduler),
                                 std::ref(contexts[i]));
        } catch (const std::system_error&) {
            break;  // fewer threads fetch; with none, this one does
        }
    }
    if (threads.empty()) fetchInTurn(state, scheduler, contexts[0]);
    for (std::thread& thread : threads) thread.join();
    for (FetchContext& context : contexts) {
        written.insert(written.end(), context.written.begin(), context.written.end());
        if (context.diskFull) {
            outcome.diskFull = true;
            outcome.arrivedBeforeFull = std::max(outcome.arrivedBeforeFull, context.arrivedBeforeFull);
        }
        outcome.notWritable = outcome.notWritable || context.notWritable;
    }
    return !scheduler.failed();
}

// The disk-space failure: what the files still to come need (at least what a body of unknown
// size had brought when the disk ran full) against the room there is now.
void stopForDiskSpace(const UpdateState& state, std::uint64_t arrivedBeforeFull) {
    const auto space = platform::diskSpace(getGameFolder());
    DiskShortfall shortfall;
    shortfall.available = space ? space->available : 0;
    shortfall.needed = spaceNeeded(state.downloadList, space ? space->blockSize : 1) + arrivedBeforeFull;
    if (shortfall.needed <= shortfall.available) shortfall.needed = shortfall.available + 1;
    stopWithFailure(state.events, diskSpaceText(shortfall), kNoticeCaption);
}

}  // namespace

int reportDownloadProgress(const char* /*label*/, std::uint64_t received, std::uint64_t expected,
                           std::int32_t /*reserved*/) {
    const FetchContext* worker = reportingFor;
    if (worker == nullptr) return 0;
    if (worker->scheduler != nullptr) {
        worker->scheduler->report(worker->worker, received, expected);
    } else if (const UpdateState* state = worker->state) {
        setStatus(*state, kDownloadingTip,
                  progressText(state->totalCount, state->doneCount, received, expected));
    }
    return 0;
}

int downloadThread(UpdateState& state) {
    // Files that cannot all fit are not started: the player hears why at once, instead of
    // after the disk has filled.
    if (const auto space = platform::diskSpace(getGameFolder())) {
        const std::uint64_t needed = spaceNeeded(state.downloadList, space->blockSize);
        if (needed > space->available) {
            stopWithFailure(state.events, diskSpaceText(DiskShortfall{needed, space->available}),
                            kNoticeCaption);
            return 0;
        }
    }
    const auto pending = static_cast<std::size_t>(
        std::count_if(state.downloadList.begin(), state.downloadList.end(),
                      [](const DownloadEntry& e) { return e.state == DownloadState::Pending; }));
    const std::size_t workers = std::min<std::size_t>(
        pending, static_cast<std::size_t>(std::clamp(state.downloadWorkers, 1, 16)));
    std::vector<WrittenFile> written;
    bool fetched = false;
    FetchContext outcome;
    if (workers > 1 && state.totalCount != 1) {
        fetched = fetchSeveralAtOnce(state, workers, written, outcome);
    } else {
        fetched = fetchOneAfterAnother(state, outcome);
        written = std::move(outcome.written);
    }
    // What was put in place and checked need not be read at the next start, whatever follows.
    recordWrittenFiles(getGameFolder(), written);
    if (!fetched && outcome.diskFull) {
        stopForDiskSpace(state, outcome.arrivedBeforeFull);
        return 0;
    }
    if (!fetched && outcome.notWritable) {
        stopWithFailure(state.events, kGameFolderNotWritableText, kNoticeCaption);
        return 0;
    }
    if (!fetched) {
        stopWithFailure(state.events, kDownloadFailedText, kDownloadFailedCaption);
        return 0;
    }

    for (const DownloadEntry& entry : state.downloadList) {
        if (entry.state != DownloadState::Done) {
            state.allDone = false;
            break;
        }
    }
    if (state.doneCount != state.totalCount && !state.allDone) {
        stopWithFailure(state.events, kDownloadFailedText, kDownloadFailedCaption);
        return 0;
    }

    const bool installerOnly =
        state.downloadList.size() == 1 && state.downloadList.front().path == kInstallerName;
    if (installerOnly) {
        reportRunInstaller(state.events);
    } else {
        reportFinished(state.events);
    }
    return 0;
}

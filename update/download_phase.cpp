#include "update/download_phase.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/window_messages.h"
#include "platform/file_signature.h"
#include "platform/file_state.h"
#include "platform/file_system.h"
#include "transfer/background_md5.h"
#include "transfer/digest_record.h"
#include "transfer/http_download.h"
#include "transfer/local_files.h"
#include "transfer/md5_library.h"
#include "update/disk_space.h"
#include "update/leftovers.h"
#include "update/package_install.h"
#include "update/update_run.h"

namespace {

class ParallelPhase;

// What the fetches of one thread keep between files.
struct FetchContext {
    std::optional<BackgroundMd5> digester;  // one digest thread for all of them
    std::vector<WrittenFile> written;       // what they put in place, checked against a digest
    ParallelPhase* phase = nullptr;         // when several threads fetch at once
    std::size_t worker = 0;                 // this thread's number in `phase`
    // Why this thread's last entry failed: a disk too full for it (else the host, the network or
    // the body), and what a body of unknown size had brought when the disk ran full.
    bool diskFull = false;
    std::uint64_t arrivedBeforeFull = 0;

    // True once the phase is to end without this thread's file (another file failed for good).
    bool stopping() const;
    // Waits `pause` before the next attempt; false (at once) when the phase is to end.
    bool pause(std::chrono::milliseconds pause) const;
};

enum class Attempt {
    Fetched,
    Retry,
    Interrupted,  // broke off after new bytes arrived; they are kept for the next attempt
    Permanent,
    DiskFull,  // the body did not fit on the disk; nothing of it is kept
};

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The manifest's digest in the form fileMd5 gives, or the empty text when the manifest's text is
// no digest at all. Its case does not matter here: the comparison that queued the file is exact,
// but a body is right when its digest is the same number.
std::string expectedDigest(const std::string& manifestText) {
    if (manifestText.size() != 32 ||
        !std::all_of(manifestText.begin(), manifestText.end(), isHexDigit)) {
        return {};
    }
    std::string lower = manifestText;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The parts of a relative game path, without empty and "." parts.
std::vector<std::string_view> pathParts(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t cut = path.find_first_of("/\\");
        const std::string_view part = path.substr(0, cut);
        path.remove_prefix(cut == std::string_view::npos ? path.size() : cut + 1);
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
}

// True when some entry of the list names a file below the folder `path`.
bool listNamesAFileBelow(const std::vector<DownloadEntry>& list, std::string_view path) {
    const std::vector<std::string_view> folder = pathParts(path);
    for (const DownloadEntry& other : list) {
        const std::vector<std::string_view> parts = pathParts(other.path);
        if (parts.size() > folder.size() && std::equal(folder.begin(), folder.end(), parts.begin())) {
            return true;
        }
    }
    return false;
}

// Puts a fetched and verified file in place of the old one. A folder of the same name (a
// release turned it into a file) is removed first, unless the list still names a file inside it.
// A file that cannot be put in place is a local failure that no retry mends. A new version of a
// program (the loader the shortcut starts, say) stays a program: a fetched file arrives without
// execute permission, so it takes that of the file it replaces.
Attempt installFetchedFile(const std::vector<DownloadEntry>& list, const DownloadEntry& entry,
                           const std::string& partial, const std::string& target,
                           const std::string& checkedDigest, FetchContext& context) {
    const auto old = platform::fileAttributes(target);
    if (old && old->executable) platform::markExecutable(partial);
    platform::setNormalAttributes(target);
    bool placed = platform::renameFile(partial, target);
    if (!placed) {
        const auto inTheWay = platform::fileAttributes(target);
        if (inTheWay && inTheWay->isFolder && !listNamesAFileBelow(list, entry.path) &&
            removeFolderTree(target)) {
            placed = platform::renameFile(partial, target);
        }
    }
    if (!placed) {
        platform::deleteFile(partial);
        return Attempt::Permanent;
    }
    const auto state = platform::regularFileState(target);
    const auto md5 = digestBytes(checkedDigest);
    if (state && md5) context.written.push_back({entry.path, *state, *md5});
    return Attempt::Fetched;
}

// A fetched and checked package is unpacked into the game folder and then deleted; a package
// that does not unpack cleanly is a wrong body, unless its members did not fit on the disk.
Attempt unpackFetchedPackage(const DownloadEntry& entry, const std::string& archive,
                             FetchContext& context) {
    const std::string game = getGameFolder();
    const bool unpacked = installPackage(game, archive, entry.content, nullptr, &context.written);
    platform::deleteFile(archive);
    if (unpacked) return Attempt::Fetched;
    DownloadEntry members = entry;
    members.expectedSize = 0;
    const auto space = platform::diskSpace(game);
    const bool fits = !space || space->available >= spaceNeeded({members}, space->blockSize);
    return fits ? Attempt::Permanent : Attempt::DiskFull;
}

// One attempt: fetch into the partial file, check it against what the manifest promised while
// it arrives, and only then put it in place. What the manifest does not really state (a "len"
// of 0 or less, an "md5" that is not 32 hexadecimal digits) is not checked. A transfer that
// breaks off keeps its partial file when the host can send the rest, so that the next attempt
// asks only for that; the check then covers the kept part as well. The digest runs on the
// context's digest thread beside the transfer; it is started on the first entry that needs one.
// A file checked against its digest and put in place goes into the context's written files.
Attempt fetchOnce(const std::vector<DownloadEntry>& list, const DownloadEntry& entry,
                  const std::string& base, const std::string& address, const std::string& target,
                  ResumableBody& resume, FetchContext& context) {
    std::optional<BackgroundMd5>& digester = context.digester;
    // Beside the target, so the final rename stays on one file system.
    const std::string partial = target + std::string(kPartialSuffix);
    const std::string wantedDigest = expectedDigest(entry.expectedMd5);
    const bool checkSize = entry.expectedSize > 0;
    const bool checkDigest = !wantedDigest.empty() && md5Library().isLoaded();
    if (checkDigest && !digester) digester.emplace(md5Library());
    BackgroundMd5* digest = nullptr;  // set once this attempt's body has started
    std::uint64_t received = 0;
    std::uint64_t arrived = 0;  // in this attempt
    bool oversized = false;
    // A body whose size nobody promised may not fill the disk: it stops once it has taken all
    // the room there was when it began.
    std::optional<std::uint64_t> room;
    if (!checkSize) {
        if (const auto space = platform::diskSpace(getGameFolder())) room = space->available;
    }
    bool outOfRoom = false;
    const auto tooLong = [&] {
        // A host that sends more than promised could fill the disk: stop at the first byte over.
        oversized = checkSize && received > static_cast<std::uint64_t>(entry.expectedSize);
        outOfRoom = room && arrived > *room;
        return oversized || outOfRoom;
    };
    resume.onBodyStart = [&](std::uint64_t offset) {
        received = offset;
        if (tooLong()) return false;
        if (!checkDigest) return true;
        digest = &*digester;
        digest->restart();
        return offset == 0 || digest->feedFile(partial, offset);
    };
    const BodyObserver observer = [&](const char* data, std::size_t size) {
        received += size;
        arrived += size;
        if (tooLong() || context.stopping()) return false;
        if (digest) digest->feed(data, size);
        return true;
    };

    std::int64_t contentLength = 0;
    DownloadFailure failure = DownloadFailure::None;
    const DownloadResult result =
        downloadFileReporting(base, address, partial, reportDownloadProgress, &contentLength,
                              &failure, observer, &resume);
    resume.onBodyStart = nullptr;  // it refers to this attempt's locals
    const auto discard = [&] {
        platform::deleteFile(partial);
        resume.validator.clear();
    };
    if (result != 0) {
        if (failure == DownloadFailure::DiskFull || outOfRoom) {
            // Another try may fit once this attempt's part is gone, unless the disk stays full.
            discard();
            context.arrivedBeforeFull = checkSize ? 0 : arrived;
            return Attempt::DiskFull;
        }
        if (failure == DownloadFailure::Permanent || oversized) {
            discard();
            return Attempt::Permanent;
        }
        if (resume.validator.empty()) {
            discard();
            return Attempt::Retry;
        }
        return arrived > 0 ? Attempt::Interrupted : Attempt::Retry;
    }
    const bool matches =
        (!checkSize || static_cast<std::int64_t>(received) == entry.expectedSize) &&
        (!checkDigest || (digest != nullptr && digest->finish() == wantedDigest));
    if (!matches) {
        discard();
        return Attempt::Permanent;
    }
    if (entry.package) return unpackFetchedPackage(entry, partial, context);
    return installFetchedFile(list, entry, partial, target, checkDigest ? wantedDigest : "",
                              context);
}

// Fetches one entry, retrying transport failures and server errors without limit. False when a
// failure that no retry can mend (the host refuses the file, the body is wrong, the file cannot
// be put in place, the disk is full: the context says which) came back too often, or when the
// phase is to end (its partial file is then deleted).
bool fetchEntry(UpdateWindowState& state, const DownloadEntry& entry, FetchContext& context) {
    context.diskFull = false;
    const std::string game = getGameFolder();
    if (game.empty()) return false;  // never write into the current folder instead
    const std::string target = game + entry.path;
    createParentDirectories(entry.path);
    // The path is a name, not part of an address: "%", "?" and "#" in it are the file's own.
    const std::string address = gameFileAddress(entry.path);
    std::string base = state.currentBaseUrl;
    replaceAll(base, "\\", "/");

    int failures = 0;
    int permanentFailures = 0;
    ResumableBody resume;
    resume.keepGoing = [&context] { return !context.stopping(); };
    for (;;) {
        if (context.stopping()) {
            platform::deleteFile(target + std::string(kPartialSuffix));  // nothing will continue it
            return false;
        }
        const Attempt attempt = fetchOnce(state.downloadList, entry, base, address, target, resume, context);
        switch (attempt) {
            case Attempt::Fetched:
                context.diskFull = false;
                return true;
            case Attempt::DiskFull:
            case Attempt::Permanent: {
                context.diskFull = attempt == Attempt::DiskFull;
                if (++permanentFailures >= kPermanentFailureAttempts) return false;
                break;
            }
            case Attempt::Interrupted:
                failures = 0;  // the host is there and sending: no need to wait long
                break;
            case Attempt::Retry:
                break;
        }
        if (!context.pause(retryPause(++failures))) {
            platform::deleteFile(target + std::string(kPartialSuffix));
            context.diskFull = false;
            return false;
        }
    }
}

// The installer is started only with a valid signature beside it, and no manifest lists that
// file, so it comes with the installer. Its failure is not the phase's (without it the start
// refuses the installer with the installer's own message), unless the disk is full: false then.
bool fetchInstallerSignature(UpdateWindowState& state, FetchContext& context) {
    DownloadEntry signature;
    signature.path = std::string(kInstallerName) + std::string(platform::fileSignatureSuffix);
    signature.expectedSize = platform::fileSignatureSize;
    return fetchEntry(state, signature, context) || !context.diskFull;
}

// The parts of a relative game path that name the same file on every platform the game runs
// on: without empty and "." parts, letters in lower case (Windows ignores their case).
std::string fileKey(std::string_view path) {
    std::string key;
    for (const std::string_view part : pathParts(path)) {
        if (!key.empty()) key += '/';
        for (const char c : part) {
            key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return key;
}

// The download phase when several threads fetch at once. Each thread takes the next pending entry
// in list order, except one that names the same file as an entry under way (they would share a
// partial file), which waits for it. A lasting failure stops the others: no new entry is taken,
// transfers under way break off at their next piece, and pauses before a retry end at once.
class ParallelPhase {
public:
    ParallelPhase(UpdateWindowState& state, std::size_t workers)
        : state_(state), taken_(state.downloadList.size()), underWay_(workers) {
        keys_.reserve(state.downloadList.size());
        for (const DownloadEntry& entry : state.downloadList) keys_.push_back(fileKey(entry.path));
    }

    // The next entry to fetch, set InProgress, or null when none is left or the phase is to end.
    DownloadEntry* take(std::size_t worker) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping_) return nullptr;
            bool waitsForAFile = false;
            for (std::size_t i = next_; i < taken_.size(); ++i) {
                if (taken_[i]) continue;
                DownloadEntry& entry = state_.downloadList[i];
                if (entry.state != DownloadState::Pending) {
                    taken_[i] = true;
                    continue;
                }
                if (busy_.count(keys_[i]) != 0) {
                    waitsForAFile = true;
                    continue;
                }
                taken_[i] = true;
                busy_.insert(keys_[i]);
                entry.state = DownloadState::InProgress;
                underWay_[worker] = Share{&keys_[i], 0, 0};
                while (next_ < taken_.size() && taken_[next_]) ++next_;
                return &entry;
            }
            if (!waitsForAFile) return nullptr;
            changed_.wait(lock);
        }
    }

    // The worker's entry has been fetched (and put in place), or failed for good.
    void finish(std::size_t worker, DownloadEntry& entry, bool fetched) {
        std::lock_guard lock(mutex_);
        busy_.erase(*underWay_[worker].key);
        underWay_[worker] = {};
        if (fetched) {
            ++state_.doneCount;
            entry.state = DownloadState::Done;
        } else {
            failed_ = true;
            stopping_ = true;
        }
        changed_.notify_all();
    }

    // Progress of the worker's file; sets the status from every file under way.
    void report(std::size_t worker, std::uint64_t received, std::uint64_t expected) {
        std::lock_guard lock(mutex_);
        Share& share = underWay_[worker];
        share.received = received;
        share.expected = expected;
        std::vector<FileProgress> files;
        for (const Share& s : underWay_) {
            if (s.key != nullptr) files.push_back({s.received, s.expected});
        }
        // Under the lock, so the texts reach the window in the order they were made.
        setStatus(state_, kDownloadingTip,
                  progressTextOfMany(state_.totalCount, state_.doneCount, files));
    }

    bool stopping() const { return stopping_; }

    bool pause(std::chrono::milliseconds pause) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, pause, [this] { return stopping_.load(); });
        return !stopping_;
    }

    bool failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    struct Share {
        const std::string* key = nullptr;  // the file under way, or none
        std::uint64_t received = 0;
        std::uint64_t expected = 0;
    };

    UpdateWindowState& state_;
    std::vector<std::string> keys_;  // per entry of the list
    std::mutex mutex_;
    std::condition_variable changed_;  // an entry finished, or the phase is to end
    // Guarded by mutex_ (stopping_ is also read without it, to break off a transfer):
    std::vector<bool> taken_;
    std::size_t next_ = 0;  // no entry before it is left to take
    std::set<std::string> busy_;
    std::vector<Share> underWay_;  // per worker
    bool failed_ = false;
    std::atomic<bool> stopping_{false};
};

bool FetchContext::stopping() const { return phase != nullptr && phase->stopping(); }

bool FetchContext::pause(std::chrono::milliseconds pause) const {
    if (phase != nullptr) return phase->pause(pause);
    std::this_thread::sleep_for(pause);
    return true;
}

// The worker whose transfer the progress sink reports for, on the thread that runs it.
thread_local const FetchContext* reportingFor = nullptr;

// One thread of a parallel phase: fetches entries until none is left or the phase ends.
void fetchInTurn(UpdateWindowState& state, ParallelPhase& phase, FetchContext& context) {
    reportingFor = &context;
    while (DownloadEntry* entry = phase.take(context.worker)) {
        bool fetched = fetchEntry(state, *entry, context);
        if (fetched && entry->path == kInstallerName) fetched = fetchInstallerSignature(state, context);
        phase.finish(context.worker, *entry, fetched);
        if (!fetched) break;
    }
    reportingFor = nullptr;
}

// The list's pending entries, fetched one after another in list order; false after a lasting
// failure.
bool fetchOneAfterAnother(UpdateWindowState& state, FetchContext& context) {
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
// failure, with `outcome` telling whether a full disk was the cause. Every thread has joined when
// it returns.
bool fetchSeveralAtOnce(UpdateWindowState& state, std::size_t workers,
                        std::vector<WrittenFile>& written, FetchContext& outcome) {
    ParallelPhase phase(state, workers);
    std::vector<FetchContext> contexts(workers);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        contexts[i].phase = &phase;
        contexts[i].worker = i;
        try {
            threads.emplace_back(fetchInTurn, std::ref(state), std::ref(phase),
                                 std::ref(contexts[i]));
        } catch (const std::system_error&) {
            break;  // fewer threads fetch; with none, this one does
        }
    }
    if (threads.empty()) fetchInTurn(state, phase, contexts[0]);
    for (std::thread& thread : threads) thread.join();
    for (FetchContext& context : contexts) {
        written.insert(written.end(), context.written.begin(), context.written.end());
        if (context.diskFull) {
            outcome.diskFull = true;
            outcome.arrivedBeforeFull = std::max(outcome.arrivedBeforeFull, context.arrivedBeforeFull);
        }
    }
    return !phase.failed();
}

// Ends the program with the disk-space message: what the files still to come need (at least what
// a body of unknown size had brought when the disk ran full) against the room there is now.
[[noreturn]] void failForDiskSpace(const UpdateWindowState& state, std::uint64_t arrivedBeforeFull) {
    const auto space = platform::diskSpace(getGameFolder());
    DiskShortfall shortfall;
    shortfall.available = space ? space->available : 0;
    shortfall.needed = spaceNeeded(state.downloadList, space ? space->blockSize : 1) + arrivedBeforeFull;
    if (shortfall.needed <= shortfall.available) shortfall.needed = shortfall.available + 1;
    failAndExit(diskSpaceText(shortfall).c_str(), kDiskSpaceCaption);
}

}  // namespace

std::chrono::milliseconds retryPause(int failedAttempts) {
    constexpr std::chrono::milliseconds first{500};
    constexpr std::chrono::milliseconds cap{15'000};
    std::chrono::milliseconds pause = first;
    for (int i = 1; i < failedAttempts && pause < cap; ++i) pause *= 2;
    return std::min(pause, cap);
}

std::string progressText(std::int32_t totalCount, std::int32_t doneCount, std::uint64_t received,
                         std::uint64_t expected) {
    std::int64_t shown = 0;
    if (totalCount == 1) {
        shown = expected == 0 ? 100 : static_cast<std::int64_t>(received * 100 / expected);
    } else if (totalCount > 0) {
        shown = static_cast<std::int64_t>(doneCount) * 100 / totalCount;
    }
    char text[256] = {};
    std::snprintf(text, sizeof text, "（%lld%%）", static_cast<long long>(shown));
    return text;
}

std::string progressTextOfMany(std::int32_t totalCount, std::int32_t doneCount,
                               const std::vector<FileProgress>& underWay) {
    if (totalCount == 1) {
        return underWay.empty() ? progressText(1, doneCount, 0, 0)
                                : progressText(1, doneCount, underWay.front().received,
                                               underWay.front().expected);
    }
    std::int64_t hundredths = static_cast<std::int64_t>(doneCount) * 100;
    for (const FileProgress& file : underWay) {
        if (file.expected == 0) continue;  // how far it is cannot be told yet
        hundredths += file.received >= file.expected
                          ? 100
                          : static_cast<std::int64_t>(file.received * 100 / file.expected);
    }
    const std::int64_t shown = totalCount > 0 ? hundredths / totalCount : 0;
    char text[256] = {};
    std::snprintf(text, sizeof text, "（%lld%%）", static_cast<long long>(shown));
    return text;
}

int reportDownloadProgress(const char* /*label*/, std::uint64_t received, std::uint64_t expected,
                           std::int32_t /*reserved*/) {
    if (const FetchContext* worker = reportingFor; worker != nullptr && worker->phase != nullptr) {
        worker->phase->report(worker->worker, received, expected);
        return 0;
    }
    UpdateWindowState* state = theUpdateWindow;
    if (state == nullptr) return 0;
    setStatus(*state, kDownloadingTip,
              progressText(state->totalCount, state->doneCount, received, expected));
    return 0;
}

int downloadThread(UpdateWindowState& state) {
    // Files that cannot all fit are not started: the player hears why at once, instead of
    // after the disk has filled.
    if (const auto space = platform::diskSpace(getGameFolder())) {
        const std::uint64_t needed = spaceNeeded(state.downloadList, space->blockSize);
        if (needed > space->available) {
            failAndExit(diskSpaceText(DiskShortfall{needed, space->available}).c_str(), kDiskSpaceCaption);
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
    if (!fetched && outcome.diskFull) failForDiskSpace(state, outcome.arrivedBeforeFull);
    if (!fetched) failAndExit(kDownloadFailedText, kDownloadFailedCaption);

    for (const DownloadEntry& entry : state.downloadList) {
        if (entry.state != DownloadState::Done) {
            state.allDone = false;
            break;
        }
    }
    if (state.doneCount != state.totalCount && !state.allDone) {
        failAndExit(kDownloadFailedText, kDownloadFailedCaption);
    }

    const bool installerOnly =
        state.downloadList.size() == 1 && state.downloadList.front().path == kInstallerName;
    sendToWindow(state, installerOnly ? UM_RUN_INSTALLER : UM_UPDATE_FINISHED);
    return 0;
}

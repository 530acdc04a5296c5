#pragma once
// The download phase: fetches every pending entry of the download list from `currentBaseUrl`
// into the game folder, shows progress, and tells the window what comes next. Runs on its own
// thread, started by the update run as its last act.
//
// With `downloadWorkers` 1 (the build setting LL_PARALLEL_DOWNLOADS), or a list of one entry,
// the entries are fetched one after another in list order on that thread. With more, that many
// threads (at most one per pending entry) each take the next pending entry in list order and
// fetch it with the same checks, retries, ceilings and atomic placing; an entry that names the
// same file as one under way (the same path however written, letter case aside) waits for it. A
// lasting failure of one entry stops the others (their partial files are deleted) and ends the
// phase with the same message. The threads share the process's connection pools, a pool per
// transfer under way. The phase's own thread waits for them, records what they put in place, and
// sends the closing message.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "update/update_window_state.h"

inline constexpr const char* kDownloadingTip = "正在下载资源";
inline constexpr const char* kDownloadFailedText = "下载遇到问题，请检查网络后重试！";
inline constexpr const char* kDownloadFailedCaption = "系统错误";

// Pause before the next attempt of a failed transfer: half a second, doubling up to 15 seconds.
std::chrono::milliseconds retryPause(int failedAttempts);

// Failures that no retry can mend (a 4xx answer other than 408 and 429, a body that does not
// match the manifest, a fetched file that cannot be put in place) end the phase after this many
// attempts of one entry. A folder where a file belongs (a release turned a folder into a file)
// is removed with its contents, unless the list names a file below it.
inline constexpr int kPermanentFailureAttempts = 3;

// The thread routine. Ends with UM_RUN_INSTALLER (the list is the installer alone) or
// UM_UPDATE_FINISHED sent to the window, or ends the process with the failure message. Returns 0.
int downloadThread(UpdateWindowState& state);

// The progress sink of every transfer: sets the status through `theUpdateWindow`, or, on a
// thread of a phase that fetches several files at once, through that phase. Returns 0.
int reportDownloadProgress(const char* label, std::uint64_t received, std::uint64_t expected,
                           std::int32_t reserved);

// The percentage text shown for one progress report of files fetched one after another: with one
// file in the list, the share of its bytes received (100 while its size is unknown); otherwise
// the share of the list's files fetched, which does not move while a file is fetched.
std::string progressText(std::int32_t totalCount, std::int32_t doneCount, std::uint64_t received,
                         std::uint64_t expected);

// One file under way: the bytes received so far and the bytes expected (0 while unknown).
struct FileProgress {
    std::uint64_t received = 0;
    std::uint64_t expected = 0;
};

// The percentage text while several files are fetched at once: the share of the list's files
// fetched, as one after another, with each file under way counted by the share of its bytes
// received (nothing while its size is unknown). With one file in the list, progressText's.
std::string progressTextOfMany(std::int32_t totalCount, std::int32_t doneCount,
                               const std::vector<FileProgress>& underWay);

#pragma once
// The download phase: fetches every pending entry of the download list, one after another, from
// `currentBaseUrl` into the game folder, shows progress, and tells the window what comes next.
// Runs on its own thread, started by the update run as its last act.

#include <chrono>
#include <cstdint>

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

// The progress sink of every transfer: sets the status through `theUpdateWindow`. Returns 0.
int reportDownloadProgress(const char* label, std::uint64_t received, std::uint64_t expected,
                           std::int32_t reserved);

// The percentage text shown for one progress report.
std::string progressText(std::int32_t totalCount, std::int32_t doneCount, std::uint64_t received,
                         std::uint64_t expected);

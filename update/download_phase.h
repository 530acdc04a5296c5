#pragma once
// The download phase: fetches every pending entry of the download list from `currentBaseUrl`
// into the game folder, shows progress, and reports what comes next. Runs on its own thread,
// started by the update run as its last act.
//
// With `downloadWorkers` 1 (the build setting LL_PARALLEL_DOWNLOADS), or a list of one entry,
// the entries are fetched one after another in list order on that thread. With more, that many
// threads (at most one per pending entry) each take the next pending entry in list order
// (update/download_scheduler.h) and fetch it with the same checks, retries, ceilings and atomic
// placing (update/entry_fetch.h, update/fetch_attempt.h); a lasting failure of one entry stops
// the others (their partial files are deleted) and ends the phase with the same message. The
// threads share the process's connection pools, a pool per transfer under way. The phase's own
// thread waits for them, records what they put in place, and reports the end.

#include <cstdint>

#include "update/update_state.h"

inline constexpr const char* kDownloadFailedText = "下载遇到问题，请检查网络后重试！";
inline constexpr const char* kDownloadFailedCaption = "系统错误";
// A game folder (a file, a folder or the disk in it) that may not be written; caption
// kNoticeCaption.
inline constexpr const char* kGameFolderNotWritableText =
    "游戏文件夹无法写入！请确认游戏文件夹及其中的文件不是只读的，然后重试！";

// The thread routine. Ends by reporting `runInstaller` (the list is the installer alone) or
// `finished`, or by stopping with a failure: the download failure, the disk-space message
// (update/disk_space.h), or kGameFolderNotWritableText. Returns 0.
int downloadThread(UpdateState& state);

// The progress sink of every transfer of the phase: sets the status of the state the calling
// fetching thread works for, as progressText or, when several files are fetched at once,
// progressTextOfMany gives it (update/download_progress.h). Returns 0; does nothing on a thread
// that is not fetching for a phase.
int reportDownloadProgress(const char* label, std::uint64_t received, std::uint64_t expected,
                           std::int32_t reserved);

#pragma once
// The update run: decides between installing and updating, picks the host that serves the file
// list, compares it with the game folder and fills the download list; then starts the download
// phase or reports that nothing needs fetching (`finished`). Runs once per process, on its own
// thread.

#include <cstdint>
#include <string_view>

#include "transfer/release_files.h"
#include "update/update_state.h"

inline constexpr const char* kFileListTimeQuery = "?time=";
inline constexpr const char* kFileListStampFormat = "%Y%m%d%H%M";
inline constexpr int kMinInstalledFileCount = 30;
inline constexpr std::int64_t kInstallerSizeLimit = 50LL * 1024 * 1024;

// The status the window shows before and while the run checks the game folder and the hosts.
inline constexpr const char* kCheckingTip = "正在检测版本...";
inline constexpr const char* kConfigFailedText = "获取升级配置文件失败";  // caption kNoticeCaption

// What fetchUpdateConfig reports.
inline constexpr std::int32_t kConfigFetched = 0;  // "loginFiles.dat" holds the file list
// No host served the file list: the run has reported `finished` (the game starts as it is) and
// has nothing more to do.
inline constexpr std::int32_t kConfigUnavailable = 2;

// The thread routine: one whole run on `state`. Returns 0. Stops with the configuration failure
// (a message, then the end of the process) when the update configuration cannot be fetched, or
// when there is no game folder to update.
int runUpdate(UpdateState& state);

// Starts runUpdate on a new thread kept in `state.workerThread`.
void startUpdateRun(UpdateState& state);

// Fetches the update list (falling back to the secondary host) and then the file list from the
// first base that serves it, into "loginFiles.dat"; `currentBaseUrl` names that base.
std::int32_t fetchUpdateConfig(UpdateState& state);

// Compares the fetched file list with the game folder and fills `downloadList` (or queues the
// installer when the changes exceed the size limit). Deletes "loginFiles.dat". Stores the number
// of entries in `totalCount` and returns it.
std::int32_t buildDownloadList(UpdateState& state);

// "loginFiles.txt?time=" followed by the local minute stamp of `now` (seconds since 1970).
std::string fileListRemoteName(std::int64_t now);

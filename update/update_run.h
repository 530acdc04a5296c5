#pragma once
// The update run: decides between installing and updating, picks the host that serves the file
// list, compares it with the game folder and fills the download list; then starts the download
// phase or tells the window that nothing needs fetching. Runs once per process, on its own thread.

#include <cstdint>
#include <string_view>

#include "update/update_window_state.h"

inline constexpr const char* kUpdateListRemoteName = "updates.txt";
inline constexpr const char* kFileListRemoteName = "loginFiles.txt";
inline constexpr const char* kFileListLocalName = "loginFiles.dat";
inline constexpr const char* kFileListTimeQuery = "?time=";
inline constexpr const char* kFileListStampFormat = "%Y%m%d%H%M";
inline constexpr const char* kInstallerName = "vorlInstall.exe";
inline constexpr int kMinInstalledFileCount = 30;
inline constexpr std::int64_t kInstallerSizeLimit = 50LL * 1024 * 1024;

inline constexpr const char* kConfigFailedText = "获取升级配置文件失败";
inline constexpr const char* kConfigFailedCaption = "提示";

// What fetchUpdateConfig reports.
inline constexpr std::int32_t kConfigFetched = 0;  // "loginFiles.dat" holds the file list
// No host served the file list: the window has been sent UM_UPDATE_FINISHED (the game starts as
// it is) and the run has nothing more to do.
inline constexpr std::int32_t kConfigUnavailable = 2;

// The thread routine: one whole run on `state`. Returns 0. Ends the process with a message when
// the update configuration cannot be fetched, or when there is no game folder to update.
int runUpdate(UpdateWindowState& state);

// Starts runUpdate on a new thread kept in `state.workerThread`.
void startUpdateRun(UpdateWindowState& state);

// Fetches the update list (falling back to the secondary host) and then the file list from the
// first base that serves it, into "loginFiles.dat"; `currentBaseUrl` names that base.
std::int32_t fetchUpdateConfig(UpdateWindowState& state);

// Compares the fetched file list with the game folder and fills `downloadList` (or queues the
// installer when the changes exceed the size limit). Deletes "loginFiles.dat". Stores the number
// of entries in `totalCount` and returns it.
std::int32_t buildDownloadList(UpdateWindowState& state);

// "loginFiles.txt?time=" followed by the local minute stamp of `now` (seconds since 1970).
std::string fileListRemoteName(std::int64_t now);

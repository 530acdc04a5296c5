#pragma once
// The state that the update run and the download phase share with the update window. The window
// holds one of these; the engine reaches it through `theUpdateWindow` or by reference, so it runs
// and is tested without a display.
//
// Threads: the update run alone writes `currentBaseUrl`, `totalCount`, `updateList` and
// `downloadList` before it starts the download thread; from then on the download phase alone
// writes the entry states, `doneCount` and `allDone` (when it fetches several files at once, its
// threads write `doneCount` under the phase's lock, which the status sink is called under). The
// window's thread reads none of them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/build_settings.h"
#include "common/release_keys.h"
#include "manifest/list_signature.h"
#include "manifest/update_list.h"
#include "platform/ui/window.h"
#include "update/download_entry.h"

// The two built-in update hosts. The window always takes the build's values; tests point them at
// their own hosts.
struct UpdateHosts {
    std::string primaryBaseUrl = build_settings::primaryBaseUrl;
    std::string secondaryBaseUrl = build_settings::secondaryBaseUrl;
    // The most bytes the run takes for the update list and for the file list. A host that sends
    // more has not served the list, so a broken or hostile host cannot fill the disk or the
    // memory with one. Far above any real list: a line is at most 1023 bytes, and a file list
    // names about 200 bytes per game file.
    std::uint64_t updateListLimit = 1 << 20;
    std::uint64_t fileListLimit = std::uint64_t{256} << 20;
    // A list is taken only with a valid signature by one of these keys ("<list>.sig" beside it,
    // manifest/list_signature.h). Empty: lists are taken as served, from hosts that publish no
    // signatures.
    std::vector<platform::SigningPublicKey> releaseKeys = builtInReleaseKeys();
    // The most bytes taken for a list's signature; a longer one counts as not served.
    std::uint64_t signatureLimit = kListSignatureLimit;
};

struct UpdateWindowState {
    UpdateHosts hosts;
    // Receives the engine's private messages (sent synchronously, both parameters 0).
    ui::WindowHandle window{};
    // Shows a status text and a percentage text (either may be empty). Called on any thread; the
    // window hands the texts over to its own thread.
    std::function<void(std::string_view tip, std::string_view progress)> statusSink;

    std::thread workerThread;          // the update run
    std::thread downloadThreadHandle;  // the download phase, started by the update run

    // How many game files the download phase fetches at once. The window always takes the
    // build's value; tests choose.
    int downloadWorkers = build_settings::parallelDownloads;

    std::string currentBaseUrl;  // the base every game file is fetched from
    std::int32_t totalCount = 0;
    std::int32_t doneCount = 0;
    bool allDone = true;
    UpdateList updateList;
    std::vector<DownloadEntry> downloadList;
    // Temporary files of an earlier run found at the start, removed once the file list is known
    // (update/leftovers.h). Written and read by the update run only.
    std::vector<std::string> leftovers;

    UpdateWindowState() = default;
    UpdateWindowState(const UpdateWindowState&) = delete;
    UpdateWindowState& operator=(const UpdateWindowState&) = delete;
    // Worker threads are never waited for: the process ends from the window's handlers.
    ~UpdateWindowState();
};

// The one update window's state; set by the window once, before the update run starts.
extern UpdateWindowState* theUpdateWindow;

// Sets the two status labels through the state's sink (nothing when there is none).
void setStatus(UpdateWindowState& state, std::string_view tip, std::string_view progress);

// Sends one private message to the state's window and waits until the window has handled it.
void sendToWindow(UpdateWindowState& state, std::uint32_t message);

// Shows a failure message box (no owner, OK button) and ends the process with exit code 0.
[[noreturn]] void failAndExit(const char* text, const char* caption);

// For tests and orderly shutdown: waits for the update run, then for the download phase.
void joinUpdateThreads(UpdateWindowState& state);

#pragma once
// The state of one update: what the update run finds and the download phase works off, and the
// events through which both tell the shell what happens (update/update_events.h). The update
// window holds one of these; the console tools and the tests hold their own, so the engine runs
// without a display.
//
// Threads: the update run alone writes `currentBaseUrl`, `totalCount`, `updateList` and
// `downloadList` before it starts the download thread; from then on the download phase alone
// writes the entry states, `doneCount` and `allDone` (when it fetches several files at once, its
// threads write `doneCount` under the phase's lock, which the status event is called under).
// Whoever holds the state reads none of them while the engine runs.

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/build_settings.h"
#include "manifest/update_list.h"
#include "update/download_entry.h"
#include "update/update_events.h"
#include "update/list_trust.h"
#include "update/update_hosts.h"

struct UpdateState {
    UpdateHosts hosts;
    ListTrust trust;  // the run's root and timestamp, brought up to date by its first list
    // How the run and the phase report; set before the run starts, then only read.
    UpdateEvents events;

    std::thread workerThread;          // the update run
    std::thread downloadThreadHandle;  // the download phase, started by the update run

    // How many game files the download phase fetches at once. The program always takes the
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

    UpdateState() = default;
    UpdateState(const UpdateState&) = delete;
    UpdateState& operator=(const UpdateState&) = delete;
    // Worker threads are never waited for: the process ends from the shell's handlers.
    ~UpdateState();
};

// Shows a status text and a percentage text through the state's events.
void setStatus(const UpdateState& state, std::string_view tip, std::string_view progress);

// For tests and orderly shutdown: waits for the update run, then for the download phase.
void joinUpdateThreads(UpdateState& state);

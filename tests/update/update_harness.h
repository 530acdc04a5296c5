#pragma once
// Runs the update engine against fake update hosts, with a real window on the test's thread that
// records the private messages the engine's events become (the program's own adapter,
// shell/window_events.h) and the status texts.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/window.h"
#include "tests/fixtures/fake_update_host.h"
#include "tests/fixtures/temp_folder.h"
#include "update/download_entry.h"
#include "update/update_state.h"

namespace testing_support {

struct StatusRecord {
    std::string tip;
    std::string progress;
    std::int32_t doneCount;  // the download phase's count when the status was set
};

class UpdateHarness {
public:
    // A temporary home (game folder inside) and two fake hosts serving "/pc-update". The
    // engine's built-in hosts point at them, and it takes lists without signatures (no release
    // keys).
    UpdateHarness();
    ~UpdateHarness();

    TempFolder home;
    std::string gameFolder;
    FakeUpdateHost primary;
    FakeUpdateHost secondary;
    UpdateState state;

    std::string primaryBase() const { return primary.baseUrl() + "/pc-update"; }
    std::string secondaryBase() const { return secondary.baseUrl() + "/pc-update"; }

    // Writes `count` files into the game folder (so that it counts as installed at 30).
    void fillGameFolder(int count);

    // Runs `work` on a worker thread while this thread serves the window; returns once the work
    // and every thread the engine started have ended and every message has been handled.
    void runWithWindow(const std::function<void()>& work);
    // The whole update run, started as the window starts it.
    void runUpdateWithWindow();
    // The download phase alone, on the current download list.
    void runDownloadPhaseWithWindow();

    // What a run cut short leaves: one attempt at `entry` from the primary host whose body breaks
    // off half way, and nothing after it, as when the process is killed: nothing is kept in
    // memory and `state` is not touched. Returns the length of the partial file it left beside
    // the target, with its note (the current test fails when it left none).
    std::uint64_t breakOffOnce(const DownloadEntry& entry);

    std::vector<std::uint32_t> messages() const;
    std::vector<StatusRecord> statuses() const;

private:
    class RecordingWindow;
    std::unique_ptr<RecordingWindow> window_;
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> messages_;
    std::vector<StatusRecord> statuses_;
};

// A manifest document with one single-file asset per (path, content) pair.
std::string manifestFor(const std::vector<std::pair<std::string, std::string>>& files);

// Lowercase MD5 hex of a text (through the same MD5 library the program uses).
std::string md5Of(const std::string& bytes);

}  // namespace testing_support

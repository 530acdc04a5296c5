/*
 * Drives the update engine from a test: a worker thread runs the engine while the test's thread
 * serves a real window that records the messages the engine posts. Status texts arrive through a
 * callback instead, so both records are guarded by one mutex. A run ends with a message of the
 * harness's own, posted only after the engine's threads are joined, which leaves the engine's
 * earlier messages ahead of it in the queue. The remaining helpers prepare what a run meets:
 * installed files, a download cut short, and manifests with real digests.
 */
#include "tests/update/update_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "shell/window_events.h"
#include "shell/window_messages.h"
#include "tests/fixtures/temp_folder.h"
#include "transfer/file_md5.h"
#include "transfer/game_folder.h"
#include "transfer/http_download.h"
#include "update/download_phase.h"
#include "update/fetch_attempt.h"
#include "update/partial_note.h"
#include "update/update_run.h"

namespace testing_support {
namespace {
constexpr std::uint32_t kWorkDone = 0x7FFF;
}

class UpdateHarness::RecordingWindow : public ui::CWindowWnd {
public:
    explicit RecordingWindow(UpdateHarness& owner) : owner_(owner) {}
    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) override {
        if (message == kWorkDone) {
            ui::postQuitMessage(0);
            return 0;
        }
        // Only the program's private messages are recorded, and they end here without reaching the
        // base class. Other messages get their normal handling, which the window needs in order to
        // be created and destroyed.
        if (message >= UM_START_LOGIN && message <= UM_IPC_SHUTDOWN) {
            std::lock_guard lock(owner_.mutex_);
            owner_.messages_.push_back(message);
            return 0;
        }
        return CWindowWnd::HandleMessage(message, wParam, lParam);
    }

private:
    UpdateHarness& owner_;
};

// home is declared before gameFolder in the class, so it is already built when becomeHome is
// called here.
UpdateHarness::UpdateHarness() : gameFolder(home.becomeHome()) {
    EXPECT_TRUE(loadMd5Library());
    state.hosts.primaryBaseUrl = primaryBase();
    state.hosts.secondaryBaseUrl = secondaryBase();
    // Lists as hosts without signatures serve them; tests of signed lists give keys of their own.
    state.hosts.firstRoot = TrustRoot{};
    state.events.status = [this](std::string_view tip, std::string_view progress) {
        std::lock_guard lock(mutex_);
        // The event runs on the engine's own thread, so reading the count here is race-free.
        statuses_.push_back({std::string(tip), std::string(progress), state.doneCount});
    };
}

// Engine threads may still call the status callback, which uses mutex_ and statuses_, so they are
// joined before the members are destroyed.
UpdateHarness::~UpdateHarness() { joinUpdateThreads(state); }

void UpdateHarness::fillGameFolder(int count) {
    for (int i = 0; i < count; ++i) {
        home.write("data/QVTR/old/f" + std::to_string(i) + ".bin", "old");
    }
}

void UpdateHarness::runWithWindow(const std::function<void()>& work) {
    window_ = std::make_unique<RecordingWindow>(*this);
    ASSERT_TRUE(window_->Create());
    // The program's own adapter: the engine's events reach this window as they reach the
    // update window, and a failure shows its message and ends the process.
    state.events = windowEvents(window_->GetHWND(), state.events.status);
    std::thread worker([this, &work] {
        work();
        // The join has to come before the post. An engine thread still running could otherwise
        // post after kWorkDone, when the loop has already been told to quit.
        joinUpdateThreads(state);
        ui::postMessage(window_->GetHWND(), kWorkDone, 0, 0);
    });
    ui::runMessageLoop();
    worker.join();
    window_.reset();
}

void UpdateHarness::runUpdateWithWindow() {
    runWithWindow([this] { startUpdateRun(state); });
}

void UpdateHarness::runDownloadPhaseWithWindow() {
    runWithWindow([this] { downloadThread(state); });
}

std::vector<std::uint32_t> UpdateHarness::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<StatusRecord> UpdateHarness::statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

std::uint64_t UpdateHarness::breakOffOnce(const DownloadEntry& entry) {
    // The fault is set for one request, so a later run against the same host can fetch the rest.
    primary.setFault("/pc-update/" + entry.path, Fault::dropMidBody(1));
    ResumableBody resume;
    FetchContext context;
    const std::string partial = gameFolder + entry.path + ".part";
    createParentDirectories(entry.path);
    EXPECT_EQ(fetchOnce({entry}, entry, primaryBase(), gameFileAddress(entry.path), gameFolder + entry.path, resume,
                        context),
              Attempt::Interrupted);
    EXPECT_TRUE(readPartialNote(partial)) << "no note was left beside the partial file";
    std::error_code error;
    const std::uintmax_t kept = std::filesystem::file_size(partial, error);
    EXPECT_FALSE(error) << "no partial file was left";
    // On an error file_size returns the largest possible value, so 0 is returned instead and a
    // caller that asserts a length above zero stops there.
    return error ? 0 : kept;
}

std::string manifestFor(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string json = R"({"assets":{)";
    bool first = true;
    for (const auto& [path, content] : files) {
        if (!first) json += ",";
        first = false;
        std::string key;
        // Backslashes are the only characters escaped, so a path must not hold quotes or control
        // characters. The path sub\dir\x.dll, for example, becomes the JSON key "sub\\dir\\x.dll"
        // and reads back as given.
        for (char c : path) key += c == '\\' ? std::string("\\\\") : std::string(1, c);
        json += "\"" + key + "\":{\"len\":" + std::to_string(content.size()) + ",\"md5\":\"" +
                md5Of(content) + "\"}";
    }
    return json + "}}";
}

// The digest is taken from a file, so the text goes through a scratch folder that is deleted on
// return. The MD5 library must be loaded first; the harness does so, and tests that need a digest
// earlier load it themselves.
std::string md5Of(const std::string& bytes) {
    TempFolder scratch;
    return fileMd5(scratch.write("blob", bytes));
}

}  // namespace testing_support

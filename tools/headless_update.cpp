// headless-update: one update run of the game folder, as the update window runs it, without a
// window: status texts go to standard output, and the run ends where the window would hand over
// (start the login client, or run the installer). For the demo and for operators who want to
// see what an update host serves.
//
// Exit code: 0 when the run finished or fetched the installer, 1 when the MD5 library is missing,
// 2 for an argument it does not know, 3 when another update of the game folder (the program's or
// another headless-update) is under way (nothing is touched in these two cases). The engine's own
// failure messages end the program as they always do.

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/file_system.h"
#include "platform/folder_claim.h"
#include "platform/process.h"
#include "transfer/game_folder.h"
#include "transfer/md5_library.h"
#include "transfer/release_files.h"
#include "update/update_run.h"
#include "update/update_state.h"

namespace {

// The end of the run, where the window would hand over; main waits for it.
class RunEnd {
public:
    void signal() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

// The engine's events on a console: each new status on standard output, the hand-over as a line
// there, a failure as "caption: text" on standard error and then the end of the process.
UpdateEvents consoleEvents(RunEnd& end) {
    UpdateEvents events;
    events.status = [lastTip = std::string(), lastProgress = std::string()](
                        std::string_view tip, std::string_view progress) mutable {
        // Progress arrives many times a second; print each change once.
        if (tip == lastTip && progress == lastProgress) return;
        lastTip = tip;
        lastProgress = progress;
        std::printf("%s %s\n", lastTip.c_str(), lastProgress.c_str());
    };
    events.finished = [&end] {
        std::printf("update finished: the login client would start now\n");
        end.signal();
    };
    events.runInstaller = [&end] {
        std::printf("installer fetched: %s%s would run now\n", getGameFolder().c_str(), kInstallerName);
        end.signal();
    };
    events.failure = [](std::string_view text, std::string_view caption) {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    };
    events.endProcess = [] { platform::exitProcess(0); };
    return events;
}

const char* const kUsage =
    "usage: headless-update [--help]\n"
    "Runs one update of the game folder against the build's update hosts, as the update window\n"
    "does, without a window: fetches what changed and stops where the window would start the\n"
    "login client or the installer. Status texts go to standard output. Ends with code 3,\n"
    "touching nothing, while another update of the game folder is under way.\n";

}  // namespace

int main(int argc, char** argv) {
    // An update writes into the player's game folder: nothing runs unless asked for exactly.
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "headless-update: unknown argument %s\n%s", argv[1], kUsage);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The update window's claim: the two must never update one folder at the same time.
    const platform::FolderClaim claim = platform::FolderClaim::claim(getGameFolder());
    if (claim.result() == platform::ClaimResult::HeldElsewhere) {
        std::fprintf(stderr, "headless-update: another update of %s is under way; nothing done\n",
                     getGameFolder().c_str());
        return 3;
    }
    // An update that replaced this program's own file left the old one aside: it goes now.
    platform::removeReplacedProgramFiles();
    if (!loadMd5Library()) {
        std::fprintf(stderr, "%s: %s\n", kNoticeCaption, kNoMd5LibraryText);
        return 1;
    }
    std::printf("game folder: %s\n", getGameFolder().c_str());

    RunEnd end;
    UpdateState state;
    state.events = consoleEvents(end);
    setStatus(state, kCheckingTip, "");

    startUpdateRun(state);
    end.wait();
    joinUpdateThreads(state);
    std::printf("files fetched: %d of %d, from %s\n", state.doneCount, state.totalCount,
                state.currentBaseUrl.empty() ? "(none)" : state.currentBaseUrl.c_str());
    // Not through the runtime's exit: the digest thread and the libraries may still be at work.
    platform::exitProcess(0);
}

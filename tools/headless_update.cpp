// headless-update: one update run of the game folder, as the update window runs it, without a
// window: status texts go to standard output, and the run ends where the window would hand over
// (start the login client, or run the installer). For the demo and for operators who want to
// see what an update host serves.
//
// Exit code: 0 when the run finished or fetched the installer, 1 when the MD5 library is missing,
// 2 for an argument it does not know (nothing is touched then). The engine's own failure messages
// end the program as they always do.

#include <cstdio>
#include <cstring>
#include <string>

#include "common/window_messages.h"
#include "platform/file_system.h"
#include "platform/ui/window.h"
#include "transfer/local_files.h"
#include "transfer/md5_library.h"
#include "update/update_run.h"
#include "update/update_window_state.h"

namespace {

class HeadlessWindow : public ui::CWindowWnd {
public:
    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) override {
        if (message == UM_UPDATE_FINISHED) {
            std::printf("update finished: the login client would start now\n");
            ui::postQuitMessage(0);
            return 0;
        }
        if (message == UM_RUN_INSTALLER) {
            std::printf("installer fetched: %s%s would run now\n", getGameFolder().c_str(),
                        kInstallerName);
            ui::postQuitMessage(0);
            return 0;
        }
        return CWindowWnd::HandleMessage(message, wParam, lParam);
    }
};

const char* const kUsage =
    "usage: headless-update [--help]\n"
    "Runs one update of the game folder against the build's update hosts, as the update window\n"
    "does, without a window: fetches what changed and stops where the window would start the\n"
    "login client or the installer. Status texts go to standard output.\n";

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
    // An update that replaced this program's own file left the old one aside: it goes now.
    platform::removeReplacedProgramFiles();
    if (!loadMd5Library()) {
        std::fprintf(stderr, "提示: 找不到cryptdll动态库\n");
        return 1;
    }
    std::printf("game folder: %s\n", getGameFolder().c_str());

    HeadlessWindow window;
    window.Create();
    UpdateWindowState state;
    state.window = window.GetHWND();
    std::string lastTip, lastProgress;
    state.statusSink = [&lastTip, &lastProgress](std::string_view tip, std::string_view progress) {
        // Progress arrives many times a second; print each change once.
        if (tip == lastTip && progress == lastProgress) return;
        lastTip = tip;
        lastProgress = progress;
        std::printf("%s %s\n", lastTip.c_str(), lastProgress.c_str());
    };
    theUpdateWindow = &state;
    setStatus(state, "正在检测版本...", "");

    startUpdateRun(state);
    const int code = ui::runMessageLoop();
    joinUpdateThreads(state);
    theUpdateWindow = nullptr;
    std::printf("files fetched: %d of %d, from %s\n", state.doneCount, state.totalCount,
                state.currentBaseUrl.empty() ? "(none)" : state.currentBaseUrl.c_str());
    return code;
}

// LoginLoader.exe: joins the game's group of programs, shows the update window and runs its
// message loop. Every way out ends the process with code 0 through exitProgram; main never
// returns (the runtime's exit would destroy static objects under the other threads' feet).
#include "common/debug_log.h"
#include "ipc/messaging_hub.h"
#include "platform/com_apartment.h"
#include "platform/file_system.h"
#include "platform/folder_claim.h"
#include "platform/ui/paint_manager.h"
#include "shell/crash_dump.h"
#include "shell/main_dlg.h"
#include "shell/program_exit.h"
#include "transfer/game_folder.h"
#include "transfer/http_download.h"

int main() {
    // Before the first thread: the hub's heartbeat runs on timer threads.
    initHttpTransfers();

    ipc::MessagingHub& hub = ipc::MessagingHub::instance();
    // Another active member ends the process here, before anything else exists. The role comes
    // after the game folder's claim: until then the heartbeat's ticks write nothing, so an
    // instance that ends below leaves no heartbeat of its own for the first one to find.
    if (!hub.startupCheck()) exitProgram();

    // One update per game folder: a second instance started with this one, or while it runs,
    // ends here, having asked no host and written nothing, as when another member is active.
    const platform::FolderClaim claim = platform::FolderClaim::claim(getGameFolder());
    switch (claim.result()) {
        case platform::ClaimResult::Claimed:
            break;
        case platform::ClaimResult::HeldElsewhere:
            debugLog("LoginLoader: another instance is updating the game folder; ending\n");
            exitProgram();
        case platform::ClaimResult::Unavailable:
            // The group's checks still hold; refusing every start would be worse.
            debugLog("LoginLoader: the game folder could not be claimed; going on\n");
            break;
    }
    hub.role(1);
    hub.heartbeatTick();  // the first heartbeat at once, as the timer's first tick would have been

    // An update that replaced this program's own file left the old one aside: it goes now.
    platform::removeReplacedProgramFiles();

    // From here on an unhandled fault leaves a dump in the current folder.
    installCrashDumpFilter();

    ui::CPaintManagerUI::SetInstance(nullptr);
    // The window's handlers make the desktop shortcut through the shell's COM objects on this
    // thread; the apartment lasts until the process ends.
    const platform::ComApartment com;
    if (!com.joined()) {
        debugLog("LoginLoader: COM could not be initialised on the window's thread; ending\n");
        exitProgram();
    }
    auto* window = new CMainDlg();
    if (!window->Create(ui::WindowHandle{}, kWindowTitle, ui::WS_VISIBLE | ui::WS_OVERLAPPEDWINDOW,
                        ui::WS_EX_TOOLWINDOW, 0, 0, kWindowWidth, kWindowHeight)) {
        debugLog("LoginLoader: the update window could not be made; ending\n");
        exitProgram();
    }
    window->CenterWindow();
    window->ShowWindow(true, true);
    ui::CPaintManagerUI::MessageLoop();
    // Every other end says why where it is decided; so does this one.
    debugLog("LoginLoader: the update window was closed; ending\n");
    exitProgram();
}

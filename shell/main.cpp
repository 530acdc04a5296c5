// LoginLoader.exe: joins the game's group of programs, shows the update window and runs its
// message loop. Every way out ends the process with code 0.
#include "common/debug_log.h"
#include "ipc/messaging_hub.h"
#include "platform/com_apartment.h"
#include "platform/file_system.h"
#include "platform/ui/paint_manager.h"
#include "shell/crash_dump.h"
#include "shell/main_dlg.h"
#include "transfer/http_download.h"

int main() {
    // Before the first thread: the hub's heartbeat runs on timer threads.
    initHttpTransfers();

    ipc::MessagingHub& hub = ipc::MessagingHub::instance();
    hub.role(1);
    // Another active member ends the process here, before anything else exists.
    if (!hub.startupCheck()) return 0;

    // An update that replaced this program's own file left the old one aside: it goes now.
    platform::removeReplacedProgramFiles();

    // From here on an unhandled fault leaves a dump in the current folder.
    installCrashDumpFilter();

    ui::CPaintManagerUI::SetInstance(nullptr);
    // The window's handlers make the desktop shortcut through the shell's COM objects on this
    // thread; the apartment is left when main returns.
    const platform::ComApartment com;
    if (!com.joined()) {
        debugLog("LoginLoader: COM could not be initialised on the window's thread; ending\n");
        return 0;
    }
    auto* window = new CMainDlg();
    if (!window->Create(ui::WindowHandle{}, kWindowTitle, ui::WS_VISIBLE | ui::WS_OVERLAPPEDWINDOW,
                        ui::WS_EX_TOOLWINDOW, 0, 0, kWindowWidth, kWindowHeight)) {
        debugLog("LoginLoader: the update window could not be made; ending\n");
        return 0;
    }
    window->CenterWindow();
    window->ShowWindow(true, true);
    ui::CPaintManagerUI::MessageLoop();
    // Every other end says why where it is decided; so does this one.
    debugLog("LoginLoader: the update window was closed; ending\n");
    return 0;
}

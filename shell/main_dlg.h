#pragma once
// The update window: shows the logo, the animation, a status text and a percentage while the
// update run works, and decides how the program ends. On its private messages it places the
// desktop shortcut, counts the launch countdown, starts the login client or the installer, and
// ends the process.
//
// Threads: made, created and handled on the window's thread. setStatus may be called from any
// thread; texts set elsewhere are handed to the window's thread, which alone touches the labels,
// in the order they were set. The countdown ticks on timer pool threads and reaches the window
// only through its status texts and UM_START_LOGIN; it never touches this object, so it may
// outlive it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "ipc/messaging_hub.h"
#include "platform/ui/label.h"
#include "platform/ui/window_impl_base.h"
#include "update/update_run.h"
#include "update/update_state.h"

inline constexpr const char* kWindowTitle = "微端更新器";
inline constexpr const char* kWindowClassName = "LoginUpdate";
inline constexpr int kWindowWidth = 400;
inline constexpr int kWindowHeight = 600;

inline constexpr const char* kCountdownTip = "正在检测版本";
inline constexpr const char* kLoginClientBrokenText = "游戏损坏！无法启动！";
inline constexpr const char* kInstallerBrokenText = "游戏安装器损坏！无法启动！";

inline constexpr int kTipWidthWithPercent = 180;
inline constexpr int kTipWidthAlone = 290;
inline constexpr std::uint32_t kCountdownPeriodMs = 10;

// What the window uses of the process. The defaults are the program's; tests replace them.
struct MainDlgEnvironment {
    ipc::MessagingHub* hub = nullptr;                       // none: MessagingHub::instance()
    std::function<void()> endProgram;                       // none: exit with code 0
    std::function<void(UpdateState&)> startUpdate;    // none: the update run's thread
    std::chrono::milliseconds exitPause{1000};              // after the login client started
};

class CMainDlg : public ui::WindowImplBase {
public:
    explicit CMainDlg(MainDlgEnvironment environment = {});
    // Posts the quit message (code 0), which ends the message loop; threads are not waited for.
    ~CMainDlg() override;

    const char* GetWindowClassName() const override { return kWindowClassName; }
    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    // The toolkit's final handling, then the end of the program (tests' environments: the object
    // deletes itself instead).
    void OnFinalMessage(ui::WindowHandle window) override;
    // A skin that cannot be built: its reason in a message box, then the end of the program.
    void OnBuildFailure(const std::string& reason) override;
    void InitWindow() override;
    std::string GetSkinFolder() override { return {}; }
    std::string GetSkinFile() override { return "4"; }
    int GetResourceType() const override { return ui::kSkinFromResource; }

    // Shows a status text and a percentage text (empty: none). Any thread.
    void setStatus(std::string_view tip, std::string_view progress);

    // The handlers of UM_UPDATE_FINISHED, UM_START_LOGIN and UM_RUN_INSTALLER. Window's thread.
    void onUpdateFinished();
    void startLoginClient();
    void runInstaller();

    // The state of the update run and the download phase, which report to this window.
    UpdateState& updateState() { return update_; }

    struct StatusChannel;
    struct CountdownRun;
    // One countdown tick: the next percentage, or UM_START_LOGIN once after 100. Pool thread.
    static void countdownTick(CountdownRun& run);

private:
    ipc::MessagingHub& hub() const;
    void applyStatus(std::string_view tip, std::string_view progress);
    void applyPendingStatus();
    // Stops the heartbeat (so no tick writes the endpoint again) and empties the own endpoint.
    void clearOwnEndpoint();
    void endProgram();

    MainDlgEnvironment environment_;
    ui::CLabelUI* tipLabel = nullptr;
    ui::CLabelUI* progressLabel = nullptr;
    // countdownWindow, countdownQueue, countdownTimer and countdownPercent, shared with the ticks.
    std::shared_ptr<CountdownRun> countdown_;
    std::shared_ptr<StatusChannel> status_;
    std::thread::id windowThread_;
    bool ending_ = false;  // the own endpoint is being cleared and the program ended
    // workerThread, downloadThreadHandle, currentBaseUrl, totalCount, doneCount, allDone,
    // updateList and downloadList.
    UpdateState update_;
};

// The one update window, set in its InitWindow and never cleared.
extern CMainDlg* theUpdateWindow;

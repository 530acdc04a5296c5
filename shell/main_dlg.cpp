#include "shell/main_dlg.h"

#include <clocale>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

#include "common/debug_log.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/timer.h"
#include "platform/ui/message_box.h"
#include "shell/countdown.h"
#include "shell/desktop_shortcut.h"
#include "shell/launch_commands.h"
#include "shell/program_exit.h"
#include "shell/signed_start.h"
#include "shell/window_events.h"
#include "shell/window_messages.h"
#include "transfer/game_folder.h"
#include "transfer/md5_library.h"
#include "transfer/release_files.h"
#include "update/update_run.h"

namespace {

// Status texts set on other threads wait for the window's thread behind this message.
constexpr std::uint32_t UM_APPLY_STATUS = ui::WM_USER + 150;

}  // namespace

CMainDlg* theUpdateWindow = nullptr;

struct CMainDlg::StatusChannel {
    std::mutex mutex;
    std::deque<std::pair<std::string, std::string>> pending;
    ui::WindowHandle window;  // set before any thread but the window's can post

    void post(std::string_view tip, std::string_view progress) {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            first = pending.empty();
            pending.emplace_back(tip, progress);
        }
        // One message per batch: the window's thread takes every text that waits when it comes.
        if (first) ui::postMessage(window, UM_APPLY_STATUS, 0, 0);
    }
};

struct CMainDlg::CountdownRun {
    Countdown countdown;  // countdownPercent
    platform::TimerQueue countdownQueue;
    std::uint64_t countdownTimer = 0;
    ui::WindowHandle countdownWindow;
    std::shared_ptr<StatusChannel> status;
};

CMainDlg::CMainDlg(MainDlgEnvironment environment)
    : environment_(std::move(environment)), status_(std::make_shared<StatusChannel>()) {}

CMainDlg::~CMainDlg() { ui::postQuitMessage(0); }

void CMainDlg::OnBuildFailure(const std::string& reason) {
    ui::messageBox(reason, GetWindowClassName());
    endProgram();
}

void CMainDlg::OnFinalMessage(ui::WindowHandle window) {
    WindowImplBase::OnFinalMessage(window);
    if (!environment_.endProgram) {
        // The update run may be using this object on its thread (the system can take a window
        // back after its WM_CREATE, when it finds no display driver): the window's end is the
        // program's, before the object could go.
        debugLog("LoginLoader: the update window is gone; ending\n");
        exitProgram();
    }
    delete this;
}

ipc::MessagingHub& CMainDlg::hub() const {
    return environment_.hub != nullptr ? *environment_.hub : ipc::MessagingHub::instance();
}

void CMainDlg::endProgram() {
    if (environment_.endProgram) {
        environment_.endProgram();
        return;
    }
    exitProgram();
}

void CMainDlg::clearOwnEndpoint() {
    ending_ = true;
    // A heartbeat tick could otherwise write the endpoint again after it was emptied, and the
    // group would see a member that is leaving as live.
    ipc::MessagingHub& messaging = hub();
    messaging.stopHeartbeat();
    messaging.send(messaging.role(), "");
}

void CMainDlg::InitWindow() {
    windowThread_ = std::this_thread::get_id();
    status_->window = GetHWND();
    setNotifyWindow(hub(), GetHWND());

    update_.events = windowEvents(
        GetHWND(),
        [status = status_](std::string_view tip, std::string_view progress) { status->post(tip, progress); },
        environment_.endProgram);
    theUpdateWindow = this;

    tipLabel = dynamic_cast<ui::CLabelUI*>(paintManager().FindControl("UPDATE_TIP"));
    progressLabel = dynamic_cast<ui::CLabelUI*>(paintManager().FindControl("UPDATE_PROGRESS"));
    setStatus(kCheckingTip, "");
    std::setlocale(LC_CTYPE, "");

    if (!loadMd5Library()) {
        ui::messageBox(kNoMd5LibraryText, kNoticeCaption);
        endProgram();
        return;
    }
    if (environment_.startUpdate) {
        environment_.startUpdate(update_);
    } else {
        startUpdateRun(update_);
    }
}

void CMainDlg::setStatus(std::string_view tip, std::string_view progress) {
    if (std::this_thread::get_id() == windowThread_) {
        applyPendingStatus();
        applyStatus(tip, progress);
        return;
    }
    status_->post(tip, progress);
}

void CMainDlg::applyPendingStatus() {
    std::deque<std::pair<std::string, std::string>> pending;
    {
        std::lock_guard lock(status_->mutex);
        pending.swap(status_->pending);
    }
    for (const auto& [tip, progress] : pending) applyStatus(tip, progress);
}

void CMainDlg::applyStatus(std::string_view tip, std::string_view progress) {
    if (tipLabel == nullptr || progressLabel == nullptr) return;
    const bool withPercent = !progress.empty();
    const int tipWidth = withPercent ? kTipWidthWithPercent : kTipWidthAlone;
    tipLabel->SetTextStyle(ui::DT_CENTER);
    tipLabel->SetText(tip);
    if (tipLabel->GetFixedWidth() != tipWidth) {
        tipLabel->SetFixedWidth(tipWidth);
        tipLabel->NeedParentUpdate();
    }
    progressLabel->SetTextStyle(withPercent ? ui::DT_LEFT : ui::DT_RIGHT);
    progressLabel->SetText(progress);
}

std::intptr_t CMainDlg::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
        case ui::WM_NCLBUTTONDBLCLK:
            // The frame never maximises or restores the window.
            return 0;
        case UM_START_LOGIN:
            startLoginClient();
            return 0;
        case UM_EXIT_AFTER_LOGIN:
            clearOwnEndpoint();
            std::this_thread::sleep_for(environment_.exitPause);
            endProgram();
            return 0;
        case UM_UPDATE_FINISHED:
            onUpdateFinished();
            break;
        case UM_RUN_INSTALLER:
            runInstaller();
            return 0;
        case UM_IPC_SHUTDOWN:
            // Clearing the endpoint can notify this window again (when the hub has no entry for
            // it); that and any later request find the program already ending.
            if (ending_) return 0;
            clearOwnEndpoint();
            endProgram();
            return 0;
        case UM_APPLY_STATUS:
            applyPendingStatus();
            return 0;
        default:
            break;
    }
    return WindowImplBase::HandleMessage(message, wParam, lParam);
}

void CMainDlg::onUpdateFinished() {
    createDesktopShortcut();

    auto run = std::make_shared<CountdownRun>();
    if (!run->countdownQueue.valid()) {
        debugLog("CreateTimerQueue failed (%d)\n", run->countdownQueue.error());
        return;
    }
    run->countdownWindow = GetHWND();
    run->status = status_;
    countdown_ = run;
    int error = 0;
    // The ticks hold the run only while they work, so the window may go first.
    run->countdownTimer = run->countdownQueue.createTimer(
        [weak = std::weak_ptr<CountdownRun>(run)] {
            if (const std::shared_ptr<CountdownRun> held = weak.lock()) countdownTick(*held);
        },
        0, kCountdownPeriodMs, &error);
    if (run->countdownTimer == 0) debugLog("CreateTimerQueueTimer failed (%d)\n", error);
}

void CMainDlg::countdownTick(CountdownRun& run) {
    platform::TimerQueue finished;
    const Countdown::Step step = run.countdown.tick([&run](std::int32_t percent) {
        char text[256];
        std::snprintf(text, sizeof text, "（%d%%）", percent);
        run.status->post(kCountdownTip, text);
    });
    if (step != Countdown::Step::StartLogin) return;
    // Only this tick gets here; later ones return above, so nothing else touches the queue.
    run.countdownQueue.deleteTimer(run.countdownTimer);
    finished = std::move(run.countdownQueue);
    ui::sendMessage(run.countdownWindow, UM_START_LOGIN, 0, 0);
}

void CMainDlg::startLoginClient() {
    const std::string game = getGameFolder();
    const std::string token = launchToken(platform::currentProcessId(), platform::performanceCounterSeconds());
    const std::string line = loginClientCommandLine(game, token);
    const bool started = startSignedProgram(game + kLoginClientName, line, "");
    if (!started) {
        ui::messageBox(kLoginClientBrokenText, kNoticeCaption);
        clearOwnEndpoint();
        endProgram();
        return;
    }
    ui::sendMessage(GetHWND(), UM_EXIT_AFTER_LOGIN, 0, 0);
}

void CMainDlg::runInstaller() {
    const std::string game = getGameFolder();
    const std::string line = installerCommandLine(game);
    const bool started = startSignedProgram(game + kInstallerName, line, game);
    if (started) {
        endProgram();
        return;
    }
    ui::messageBox(kInstallerBrokenText, kNoticeCaption);
    clearOwnEndpoint();
    endProgram();
}

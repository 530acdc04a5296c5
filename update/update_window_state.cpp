/*
 * Gives the update threads their ways to reach the window, and settles how those threads end:
 * destroying the state detaches them, while joinUpdateThreads waits for them.
 */
#include "update/update_window_state.h"

#include "platform/process.h"
#include "platform/ui/message_box.h"

UpdateWindowState* theUpdateWindow = nullptr;

UpdateWindowState::~UpdateWindowState() {
    // Destroying a std::thread that is still joinable calls std::terminate, so each one is
    // detached first.
    if (workerThread.joinable()) workerThread.detach();
    if (downloadThreadHandle.joinable()) downloadThreadHandle.detach();
}

void setStatus(UpdateWindowState& state, std::string_view tip, std::string_view progress) {
    if (state.statusSink) state.statusSink(tip, progress);
}

void sendToWindow(UpdateWindowState& state, std::uint32_t message) {
    ui::sendMessage(state.window, message, 0, 0);
}

void failAndExit(const char* text, const char* caption) {
    ui::messageBox(text, caption);
    platform::exitProcess(0);
}

void joinUpdateThreads(UpdateWindowState& state) {
    if (state.workerThread.joinable()) state.workerThread.join();
    // The worker wrote the download thread's handle before it ended.
    if (state.downloadThreadHandle.joinable()) state.downloadThreadHandle.join();
}

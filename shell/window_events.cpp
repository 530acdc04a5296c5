/*
 * Binds a window handle into callbacks, so that the update engine and the messaging hub can report
 * to the window without knowing more of it than its handle.
 */
#include "shell/window_events.h"

#include <utility>

#include "platform/ui/message_box.h"
#include "shell/program_exit.h"
#include "shell/window_messages.h"

UpdateEvents windowEvents(ui::WindowHandle window,
                          std::function<void(std::string_view tip, std::string_view progress)> status,
                          std::function<void()> endProgram) {
    UpdateEvents events;
    events.status = std::move(status);
    // Captured by value: the callback runs after this function's parameters are gone.
    events.finished = [window] { ui::sendMessage(window, UM_UPDATE_FINISHED, 0, 0); };
    events.runInstaller = [window] { ui::sendMessage(window, UM_RUN_INSTALLER, 0, 0); };
    events.failure = [](std::string_view text, std::string_view caption) { ui::messageBox(text, caption); };
    // An empty std::function tests false and would throw when called, so the default argument ends
    // in the else branch.
    if (endProgram) {
        events.endProcess = std::move(endProgram);
    } else {
        events.endProcess = [] { exitProgram(); };
    }
    return events;
}

void setNotifyWindow(ipc::MessagingHub& hub, ui::WindowHandle window) {
    if (!window) {
        // Hands over an empty callback instead of one holding a null handle.
        hub.setNotification({});
        return;
    }
    hub.setNotification([window] { ui::sendMessage(window, UM_IPC_SHUTDOWN, 0, 0); });
}

#pragma once
// What the update engine and the group report, as the update window receives them: the window's
// private messages, sent so that the reporting thread waits until the window has handled them
// (both parameters 0), message boxes without owner, and the end of the program.
//
// Threads: the adapters are made on the window's thread and called on the engine's and the
// heartbeat's threads; the window handles what they send on its own thread.

#include <functional>
#include <string_view>

#include "ipc/messaging_hub.h"
#include "platform/ui/window.h"
#include "update/update_events.h"

// The engine's events for `window`: `finished` sends UM_UPDATE_FINISHED, `runInstaller`
// UM_RUN_INSTALLER; `status` is `status` as given (the window hands the texts to its own thread);
// `failure` shows a message box (no owner, OK) on the reporting thread; `endProcess` calls
// `endProgram`, or exitProgram when none is given.
UpdateEvents windowEvents(ui::WindowHandle window,
                          std::function<void(std::string_view tip, std::string_view progress)> status,
                          std::function<void()> endProgram = {});

// The group's notification as UM_IPC_SHUTDOWN sent to `window`; an empty handle sends nothing.
void setNotifyWindow(ipc::MessagingHub& hub, ui::WindowHandle window);

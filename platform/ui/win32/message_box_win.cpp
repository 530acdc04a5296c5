// The message box on Windows: the system's own (MessageBoxW, no owner, OK button), shown from the
// asking thread. Its modal loop goes on serving what is sent to the thread's windows.

// The toolkit's headers first: they name the window messages that <windows.h> makes macros of.
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32/wide_text_win.h"

namespace ui {
namespace {

// Never destroyed: boxes may open while the process exits.
std::mutex& hookMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

MessageBoxHook& hookSlot() {
    static auto* hook = new MessageBoxHook;
    return *hook;
}

// A console program's failure is read in its console or log, where no box is seen; a window
// program's standard error goes nowhere unless someone redirected it to look.
void writeLine(std::string_view text, std::string_view caption) {
    std::string line;
    line.append(caption).append(": ").append(text).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int showMessageBoxWindow(std::string_view text, std::string_view caption) {
    const std::wstring wideText = platform::win32::toWideLenient(text);
    const std::wstring wideCaption = platform::win32::toWideLenient(caption);
    const int pressed = ::MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), MB_OK | MB_SETFOREGROUND);
    return pressed == IDOK ? kMessageBoxOk : pressed;
}

int messageBox(std::string_view text, std::string_view caption) {
    MessageBoxHook hook;
    {
        std::lock_guard lock(hookMutex());
        hook = hookSlot();
    }
    writeLine(text, caption);
    if (!hook) return showMessageBoxWindow(text, caption);
    // The hook answers on a helper thread while this one serves its windows, as the box would.
    int result = kMessageBoxOk;
    ModalLoop loop;
    std::thread helper([&] {
        result = hook(text, caption);
        loop.finish();
    });
    loop.run();
    helper.join();
    return result;
}

void setMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard lock(hookMutex());
    hookSlot() = std::move(hook);
}

}  // namespace ui

// The message box on Windows: the system's own (MessageBoxW, no owner, OK button), shown from the
// asking thread. Its modal loop goes on serving what is sent to the thread's windows.

// The toolkit's headers first: they name the window messages that <windows.h> makes macros of.
#include "platform/ui/message_box.h"
#include "platform/ui/message_box_hook.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_text_win.h"

namespace ui {

int showMessageBoxWindow(std::string_view text, std::string_view caption) {
    const std::wstring wideText = platform::win32::toWideLenient(text);
    const std::wstring wideCaption = platform::win32::toWideLenient(caption);
    const int pressed = ::MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), MB_OK | MB_SETFOREGROUND);
    return pressed == IDOK ? kMessageBoxOk : pressed;
}

int messageBox(std::string_view text, std::string_view caption) {
    // A console tool's failure is read in its console or log, where no box is seen; a window
    // program's standard error goes nowhere unless someone redirected it to look.
    writeMessageBoxLine(text, caption);
    if (const MessageBoxHook hook = currentMessageBoxHook()) return answerThroughHook(hook, text, caption);
    return showMessageBoxWindow(text, caption);
}

}  // namespace ui

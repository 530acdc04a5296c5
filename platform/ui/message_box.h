#pragma once
// The platform's message box: a modal box with an OK button and no owner window. While it is
// open, its thread keeps handling messages sent to its windows.
//
// Without a display, "caption: text" and a line end go to standard error and the box counts as
// answered with OK at once. A test hook, when set, answers instead: it runs on a helper thread
// while the box's thread serves sent messages, and its result is the box's result.

#include <functional>
#include <string_view>

namespace ui {

inline constexpr int kMessageBoxOk = 1;

// Shows the box and returns the button that closed it (kMessageBoxOk).
int messageBox(std::string_view text, std::string_view caption);

// The hook receives the text and the caption; an empty function removes it. Any thread.
using MessageBoxHook = std::function<int(std::string_view text, std::string_view caption)>;
void setMessageBoxHook(MessageBoxHook hook);

}  // namespace ui

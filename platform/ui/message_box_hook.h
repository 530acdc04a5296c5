#pragma once
// What both message boxes share: the test hook, the box's line on standard error, and a hook's
// answer while the asking thread goes on serving its windows. Internal to the toolkit; any thread.

#include <string_view>

#include "platform/ui/message_box.h"

namespace ui {

// The hook set now; empty when none.
MessageBoxHook currentMessageBoxHook();

// "caption: text" and a line end on standard error, in one piece. kMessageBoxOk.
int writeMessageBoxLine(std::string_view text, std::string_view caption);

// The hook's answer, given on a helper thread while the calling thread serves what is sent to it.
int answerThroughHook(const MessageBoxHook& hook, std::string_view text, std::string_view caption);

}  // namespace ui

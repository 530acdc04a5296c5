#pragma once
// The debugger output: one text, written unchanged (POSIX: standard error). A test may install a
// hook that receives the texts instead. Safe to call from any thread.

#include <functional>
#include <string_view>

namespace platform {

void writeDebugOutput(std::string_view text);

// Replaces where debugger output goes; an empty function restores the platform's own output.
using DebugOutputHook = std::function<void(std::string_view)>;
void setDebugOutputHook(DebugOutputHook hook);

}  // namespace platform

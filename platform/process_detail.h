#pragma once
// What the platforms' exitProcess share (platform/process.cpp).

namespace platform::process_detail {

// Runs the hook set with setExitProcessHookForTests, if any.
void runExitProcessHook();

}  // namespace platform::process_detail

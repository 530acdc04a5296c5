#pragma once
// The current process and thread, and starting other programs.

#include <cstdint>
#include <string_view>

namespace platform {

// Both async-signal-safe.
std::uint32_t currentProcessId();
std::uint32_t currentThreadId();  // unique among the live threads of the machine

// Ends the process with `code` from any thread, whatever the other threads are doing: standard
// output and error are flushed (a watcher reads them), then the process ends at once, as a kill
// would end it (POSIX `_exit`, Windows `TerminateProcess`): no static destructors, no exit
// handlers, the other threads stopped where they are. The runtime's exit would destroy static
// objects that those threads still use. So whatever must outlast the process has to be complete
// before this is called; a file written with plain writes keeps what reached the system.
[[noreturn]] void exitProcess(int code);

// For tests, in this process only: `hook` runs first in every exitProcess, on the thread that
// ends the process, so that what a test registered for the process's end (its checks, its
// temporary folders) still happens when the code under test ends the process. Null: none. Any
// thread.
void setExitProcessHookForTests(void (*hook)());

// Ends the process at once: no static destructors, no exit handlers, no buffers flushed.
// Async-signal-safe, for a crash handler.
[[noreturn]] void exitProcessImmediately(int code) noexcept;

// Starts another program from a Windows command line and does not wait for it.
//
// The line is split with splitCommandLine (platform/command_line.h); its first argument names the
// program ("\" taken as "/"; a relative path is taken from the caller's current folder) and the
// program receives every argument, the first included. The new process runs in `currentFolder`
// (the empty text: the caller's own), with the caller's environment, default signal handling and
// no blocked signals, and inherits no descriptor other than standard input, output and error.
// Once it ends it is reaped in the background, so a long-lived caller collects no zombies.
//
// False when it cannot be started: no program name, a missing or non-executable file, a file the
// system cannot run, a missing current folder. Safe on any thread.
bool startProcess(std::string_view commandLine, std::string_view currentFolder);

}  // namespace platform

#pragma once
// Crash dumps: any fault that nothing else handles leaves a minidump
// "Dump-<year>-<month>-<day>-<hour>-<minute>-<second>-<process id>.dmp" (local time) in the current
// folder and ends the process with exit code 0.

#include <cstdint>
#include <ctime>

namespace platform {
struct CrashContext;
}

// The dump's file name for a local time and a process id: four-digit year, the other fields two
// digits with leading zeros, the process id in decimal without padding. At most 127 characters
// and a terminator. Async-signal-safe.
void formatCrashDumpFileName(const std::tm& local, std::uint32_t processId,
                             char (&name)[128]) noexcept;

// The crash filter. Creates the dump file in the current folder (replacing a file of that name),
// writes the minidump, and ends the process at once with exit code 0. When the file cannot be
// created it returns 0 (continue the search) having written nothing, and the platform's default
// handling of the fault runs. Runs inside the fault (platform/crash_handler.h says on which
// thread): async-signal-safe, no allocation, no locks.
long writeCrashDump(const platform::CrashContext* crash);

// Installs writeCrashDump for the rest of the process's life, and reads beforehand what the
// filter may not read itself (the time zone, the system's description). Call once, on the
// program's first thread.
void installCrashDumpFilter();

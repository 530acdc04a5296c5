#pragma once
// The process's last line of defence: one filter for every fault nothing else handles (POSIX: the
// fatal signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT).

namespace platform {

// What the platform knows of a fault: signal, fault address, the faulting thread's registers.
// Only the crash dump writer (platform/minidump.h) looks inside.
struct CrashContext;

// Called on the faulting thread, inside the signal handler: it may only do async-signal-safe work
// (no allocation, no locks, no stdio). It either ends the process itself or returns
// kCrashContinueSearch, after which the platform's default handling runs (POSIX: the process dies
// by the signal, as if nothing had been installed).
inline constexpr long kCrashContinueSearch = 0;
using CrashFilter = long (*)(const CrashContext* crash);

// Installs `filter` for the fatal signals for the rest of the process's life, replacing any
// earlier filter. Handlers run on an alternate stack, so a stack overflow still reaches the
// filter, on the installing thread; other threads run the filter on their own stack. When two
// threads fault at once only the first runs the filter; the others wait for it to end the
// process. A fault inside the filter takes the default handling. False when the handlers could
// not be installed. Call from one thread at a time, before faults are likely.
bool setCrashFilter(CrashFilter filter);

// Writes `text` to the process's standard error, for a filter to say what happened where someone
// may be watching. Async-signal-safe; best effort (nothing is reported when it cannot be written).
void writeCrashNote(const char* text) noexcept;

}  // namespace platform

#pragma once
// The process's last line of defence: one filter for every fault nothing else handles (POSIX: the
// fatal signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT; Windows: every exception that reaches
// the unhandled-exception filter, and abort(), which the C runtime would otherwise end quietly).

namespace platform {

// What the platform knows of a fault (POSIX: signal, fault address, the faulting thread's
// registers; Windows: the exception pointers the system handed over) and the faulting thread's
// id. Only the crash dump writer (platform/minidump.h) looks inside.
struct CrashContext;

// Called once, for the first fault. It either ends the process itself or returns
// kCrashContinueSearch, after which the platform's default handling runs (POSIX: the process dies
// by the signal, as if nothing had been installed; Windows: the system's handling of an unhandled
// exception, which ends the process with the exception's code).
//
// POSIX: runs on the faulting thread inside the signal handler, so it may only do
// async-signal-safe work (no allocation, no locks, no stdio). Windows: runs on the faulting
// thread, or, when that thread has too little stack left for it (a stack overflow), on a thread
// kept ready for this while the faulting thread waits; it should take no lock and allocate
// nothing itself, since the faulting thread may hold the heap's.
inline constexpr long kCrashContinueSearch = 0;
using CrashFilter = long (*)(const CrashContext* crash);

// Installs `filter` for the rest of the process's life, replacing any earlier filter. POSIX:
// handlers run on an alternate stack, so a stack overflow still reaches the filter, on the
// installing thread; other threads run the filter on their own stack. Windows: the thread kept
// ready for a filter that needs stack is started here. When two threads fault at once only the
// first runs the filter; the others wait for it to end the process. A fault inside the filter
// takes the default handling. False when the handlers could not be installed. Call from one
// thread at a time, before faults are likely.
bool setCrashFilter(CrashFilter filter);

// Writes `text` to the process's standard error, for a filter to say what happened where someone
// may be watching. Async-signal-safe; best effort (nothing is reported when it cannot be written).
void writeCrashNote(const char* text) noexcept;

}  // namespace platform

#pragma once
// Minidumps: the state of a crashed process in the format crash debuggers read (MDMP). Written
// from inside a crash filter (platform/crash_handler.h). POSIX: our own writer, and everything
// here that takes a crash is async-signal-safe: no allocation, no locks, no stdio. Windows: the
// system's writer (MiniDumpWriteDump of the debug-help library), found beforehand, since loading
// a library inside a crashed process is unsafe.

#include <cstdint>

namespace platform {

struct CrashContext;

// A dump file, created for writing: replaced when it exists. POSIX: readable by its owner only, as
// the system's own core files are (it holds stack memory). Windows: shared with no one while open,
// normal attributes. Not open when it cannot be created (a folder of that name, no right to write
// there). Async-signal-safe; allocates nothing itself. Owns the descriptor (Windows: the handle).
class CrashDumpFile {
  public:
    explicit CrashDumpFile(const char* path) noexcept;
    ~CrashDumpFile();
    CrashDumpFile(const CrashDumpFile&) = delete;
    CrashDumpFile& operator=(const CrashDumpFile&) = delete;

    bool isOpen() const noexcept { return handle_ >= 0; }
    std::intptr_t handle() const noexcept { return handle_; }

  private:
    std::intptr_t handle_ = -1;
};

// Reads what the writer needs of the system while that is still safe to do (POSIX: processor,
// kernel release; a dump written without it lacks those facts. Windows: loads the debug-help
// library from the system folder, never the current folder or PATH, and finds its writer;
// without it no dump can be written). Call once, before a crash can happen.
void prepareMiniDumpWriter();

// Writes a minidump of the current process into `file`: header, system information, the fault
// (thread, signal or exception code, fault address, registers), the faulting thread with its
// stack, the loaded modules, and the memory a debugger needs to walk the faulting thread's stack.
// Windows: the system's normal minidump (every thread with its stack and registers, the modules)
// with the exception of the crash context's thread; no user streams, no callback. Without a crash
// context there is no exception in it (POSIX: only the system information and the modules are
// written). POSIX: async-signal-safe, on the faulting thread; Windows: on any thread of the
// process. False when the file could not be written in full (Windows: also without
// prepareMiniDumpWriter).
bool writeMiniDump(CrashDumpFile& file, const CrashContext* crash) noexcept;

}  // namespace platform

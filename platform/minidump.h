#pragma once
// Minidumps: the state of a crashed process in the format crash debuggers read (MDMP). Written
// from inside a crash filter (platform/crash_handler.h), so everything here that takes a crash is
// async-signal-safe: no allocation, no locks, no stdio.

#include <cstdint>

namespace platform {

struct CrashContext;

// A dump file, created for writing: replaced when it exists, readable by its owner only, as the
// system's own core files are (it holds stack memory). Async-signal-safe. Owns the descriptor.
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

// Reads what the writer needs of the system (processor, kernel release) while that is still
// safe to do. Call once, before a crash can happen; a dump written without it lacks those facts.
void prepareMiniDumpWriter();

// Writes a minidump of the current process into `file`: header, system information, the fault
// (thread, signal, fault address, registers), the faulting thread with its stack, the loaded
// modules, and the memory a debugger needs to walk the faulting thread's stack. Without a crash
// context only the system information and the modules are written. Async-signal-safe; runs on
// the faulting thread. False when the file could not be written in full.
bool writeMiniDump(CrashDumpFile& file, const CrashContext* crash) noexcept;

}  // namespace platform

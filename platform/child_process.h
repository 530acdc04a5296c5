#pragma once
// Another program run as a watched child: its standard output comes through a pipe, its end is
// awaited and its exit code read, and it can be killed. For tests and tools that watch a program;
// the program itself only starts others (platform/process.h) and never waits for them.
//
// The child gets the caller's environment with the extra entries added or replacing, standard
// input and error inherited, and no other handle or descriptor of the caller. Move-only; the
// destructor kills a child that still runs and waits for it. Use one object from one thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The exit code of a child that kill() ended: 128 + SIGKILL on POSIX; on Windows the code
// kill() gives TerminateProcess, the same number.
inline constexpr int kKilledExitCode = 137;

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    // Starts arguments[0] (a path) with all the arguments (Windows: quoted into one command line
    // that the C runtime splits back into them). `extraEnvironment` holds "NAME=value" entries.
    // An object that has not started (started() false) when the program cannot be run.
    // With `errorsWithOutput`, the child's standard error goes into the same pipe as its output
    // instead of being inherited (a test that must see everything a program says).
    static ChildProcess start(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& extraEnvironment = {},
                              bool errorsWithOutput = false);

    bool started() const { return id_ != 0; }
    std::uint32_t id() const { return id_; }

    // Output that has arrived within `limit`: some bytes; the empty text when none came in time;
    // none once the output has ended (the child and everything it started closed it).
    std::optional<std::string> read(std::chrono::milliseconds limit);

    // Ends the child at once, as a crash would (POSIX: SIGKILL).
    void kill();

    // The exit code once the child has ended (POSIX: 128 + the signal's number when a signal
    // ended it); none when it still runs after `limit`.
    std::optional<int> waitFor(std::chrono::milliseconds limit);
    int wait();  // without limit; -1 when nothing was started

private:
    std::uint32_t id_ = 0;
    std::intptr_t process_ = -1;  // POSIX: the pid; Windows: the process handle
    std::intptr_t output_ = -1;   // the pipe's reading end
    std::optional<int> status_;
};

}  // namespace platform

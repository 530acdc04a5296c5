#pragma once
// Running LoginLoader.exe as a player does, for whole-program tests: in a child process with its
// own standard error, for a bounded time, with what it leaves behind observable afterwards.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// Moves this process into a network of its own with only a loopback interface (as root a
// network namespace; otherwise a user namespace that maps only the caller's ids, too), so the
// build's fixed host ports are free whatever else runs on the machine. Child processes inherit
// it. Must run while the process has one thread. False when the system refuses.
bool enterPrivateNetwork();

struct ProgramRun {
    int exitCode = -1;      // -1: killed by a signal, not started, or still running at the limit
    bool timedOut = false;  // killed at the limit
    pid_t pid = 0;
    std::string output;  // everything it wrote to standard output
    std::string errors;  // everything it wrote to standard error
};

// Runs `program` (no arguments) in `folder`, with this process's environment plus `extra`
// ("NAME=value", taking precedence), its standard output and error in the files
// `outputPrefix` + ".out" and ".err"; kills it after `limit`.
ProgramRun runProgram(const std::string& program, const std::string& folder,
                      const std::vector<std::string>& extra, const std::string& outputPrefix,
                      std::chrono::milliseconds limit);

// Every file and folder below `root`: relative path ("/" between parts; folders end in "/") to
// a description of what it is (a folder, a link and its target, or a file's MD5 and size).
using FolderSnapshot = std::map<std::string, std::string>;
FolderSnapshot snapshotFolder(const std::string& root);

// The relative paths that were added, removed or changed from `before` to `after`, in order.
std::vector<std::string> changedPaths(const FolderSnapshot& before, const FolderSnapshot& after);

// The starts recorded by tests/shell/recording_program in `recordFile`: per start, its lines
// ("cwd=...", then "arg=..." per argument, the program first).
std::vector<std::vector<std::string>> recordedStarts(const std::string& recordFile);

// Waits up to `limit` until `recordFile` holds at least `count` starts; returns them.
std::vector<std::vector<std::string>> waitForStarts(const std::string& recordFile, std::size_t count,
                                                    std::chrono::milliseconds limit);

}  // namespace testing_support

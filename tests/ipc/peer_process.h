#pragma once
// Runs the ipc-peer tool as a child process, with its standard output read line by line.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace testing_support {

class PeerProcess {
public:
    // Starts ipc-peer with the arguments; extra environment entries ("NAME=value") are added or
    // replace the inherited ones.
    explicit PeerProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment = {});
    ~PeerProcess() = default;  // kills the peer if it still runs
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return child_.started(); }
    std::uint32_t pid() const { return child_.id(); }

    // The next line of output, or none when the peer closed its output or time ran out.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));

    void kill() { child_.kill(); }  // a crash in the middle of whatever it does
    // Waits for the end; the exit code (platform::kKilledExitCode after kill).
    int wait() { return child_.wait(); }
    // As wait, for at most `limit`; none when the peer still runs then.
    std::optional<int> waitFor(std::chrono::milliseconds limit) { return child_.waitFor(limit); }

private:
    platform::ChildProcess child_;
    std::string buffered_;
};

// Runs a peer to its end; its whole output and its exit code.
struct PeerResult {
    std::string output;
    int exitCode;
};
PeerResult runPeer(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment = {});

}  // namespace testing_support

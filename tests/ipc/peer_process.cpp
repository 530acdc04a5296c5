/*
 * Starts the peer program and turns the chunks of its output into whole lines. Text that arrives
 * after a newline is kept in a buffer for the next call, so a caller can follow the peer step by
 * step, and a one-shot run can drain the output before it collects the exit code.
 */
#include "tests/ipc/peer_process.h"

namespace testing_support {

PeerProcess::PeerProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> arguments{IPC_PEER_PATH};
    arguments.insert(arguments.end(), args.begin(), args.end());
    child_ = platform::ChildProcess::start(arguments, extraEnvironment);
}

std::optional<std::string> PeerProcess::readLine(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows text stream's line end
            return line;
        }
        // The limit covers the whole line: a peer that sends bits of text without a newline does
        // not extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        const std::optional<std::string> chunk = child_.read(left);
        if (!chunk) return std::nullopt;
        buffered_ += *chunk;
    }
}

PeerResult runPeer(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment) {
    PeerProcess peer(args, extraEnvironment);
    std::string output;
    while (auto line = peer.readLine()) output += *line + "\n";
    return {output, peer.wait()};
}

}  // namespace testing_support

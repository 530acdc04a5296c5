// ipc-peer: a stand-in for another member of the group. It speaks the endpoint protocol through
// the same code as the program, so tests and people can watch the group at work.
//
// Waiting commands print one line when they are in place ("ready", "locked", "reading") and end
// on their own after --max-seconds (default 60), so a forgotten peer does not linger.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/messaging_hub.h"
#include "ipc/shared_memory_endpoint.h"

namespace {

// Runs one command against the numbered group endpoints and turns its outcome into an exit code: 0
// for done, 1 for a failed endpoint operation, 2 for bad arguments. main first sorts the command
// line into an Options, then checks the word count for the command, and only then arms the crash
// timer and touches an endpoint. Some commands go through a MessagingHub, others drive a
// SharedMemoryEndpoint directly so that they can stop halfway through an operation. Waiting
// commands announce their state with say before they sleep in stay, so a caller can wait for that
// line before acting.
const char* const kUsage =
    "usage: ipc-peer COMMAND [ARGS] [--crash-after MS] [--max-seconds S]\n"
    "  start ROLE            start as the program does: the process-wide hub with role ROLE\n"
    "                        (1-4) and the start-up check (which may end the process with 0);\n"
    "                        print \"running\", keep the heartbeat going, end normally\n"
    "  heartbeat ROLE        join as member ROLE (1-4) and write its heartbeat every second\n"
    "  read INDEX            print the text of endpoint INDEX (1-4)\n"
    "  write INDEX TEXT      write TEXT into endpoint INDEX; exit code 1 when not written\n"
    "  clear INDEX|all       write the empty text\n"
    "  hold INDEX [COUNT]    claim COUNT slots (default 1) and keep them\n"
    "  lock INDEX            take the endpoint's mutex, as a writer does, and keep it\n"
    "  read-slowly INDEX MS  stay MS milliseconds in the middle of a read, then print the text\n"
    "--crash-after MS ends the process abnormally after MS milliseconds, without closing\n"
    "anything. The named-object table is the user's own, or LL_NAMED_OBJECTS's.\n";

struct Options {
    std::vector<std::string> words;
    // Empty means no crash was asked for, which differs from 0, a crash as soon as the timer
    // thread runs.
    std::optional<long> crashAfterMs;
    long maxSeconds = 60;
};

// Accepts a whole decimal text of zero or more. The empty text needs its own test because strtol
// then leaves end on the terminator, just as after a full parse; "12x" fails because end stops at
// the x.
std::optional<long> number(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0) return std::nullopt;
    return value;
}

std::optional<std::int64_t> endpointIndex(const std::string& text) {
    const auto value = number(text);
    if (!value || *value < 1 || *value > 4) return std::nullopt;
    return *value;
}

// Indexes the name table unchecked, so the index must already have passed endpointIndex.
std::string_view baseName(std::int64_t index) { return ipc::endpointNames[static_cast<std::size_t>(index)]; }

// std::endl flushes, so a reader on a pipe sees the line before the peer goes to sleep.
void say(const std::string& line) { std::cout << line << std::endl; }

// Waits for the rest of the peer's life: until the crash, if one was asked for, or the limit.
void stay(const Options& options) {
    std::this_thread::sleep_for(std::chrono::seconds(options.maxSeconds));
}

int usage() {
    std::cerr << kUsage;
    return 2;
}

int unknown(const std::string& arg) {
    std::cerr << "ipc-peer: unknown option " << arg << "\n";
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" && argc == 2) {
            std::cout << kUsage;
            return 0;
        }
        if ((arg == "--crash-after" || arg == "--max-seconds") && i + 1 < argc) {
            const auto value = number(argv[++i]);
            if (!value) return usage();
            if (arg == "--crash-after") {
                options.crashAfterMs = *value;
            } else {
                options.maxSeconds = *value;
            }
        } else if (arg.starts_with("-") && !number(arg.substr(1))) {
            return unknown(arg);  // a negative number may be a text to write
        } else {
            options.words.push_back(arg);
        }
    }
    if (options.words.empty()) return usage();
    // Words each command takes, itself included: anything else is refused before it acts.
    const std::map<std::string, std::pair<std::size_t, std::size_t>> shapes = {
        {"start", {2, 2}}, {"heartbeat", {2, 2}}, {"read", {2, 2}}, {"write", {3, 3}},
        {"clear", {2, 2}}, {"hold", {2, 3}},      {"lock", {2, 2}}, {"read-slowly", {3, 3}}};
    const auto shape = shapes.find(options.words[0]);
    if (shape == shapes.end() || options.words.size() < shape->second.first ||
        options.words.size() > shape->second.second) {
        return usage();
    }
    if (options.crashAfterMs) {
        std::thread([ms = *options.crashAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            std::abort();
        }).detach();
    }

    const std::string& command = options.words[0];
    const auto argument = [&](std::size_t i) { return i < options.words.size() ? options.words[i] : std::string(); };

    if (command == "start") {
        const auto role = endpointIndex(argument(1));
        if (!role) return usage();
        ipc::MessagingHub& hub = ipc::MessagingHub::instance();
        hub.role(*role);
        if (!hub.startupCheck()) return 0;  // another member is active: it ends here
        say("running");
        stay(options);
        return 0;
    }
    if (command == "heartbeat") {
        const auto role = endpointIndex(argument(1));
        if (!role) return usage();
        ipc::MessagingHub hub;
        hub.role(*role);
        hub.startHeartbeat();
        say("ready");
        stay(options);
        return 0;
    }
    if (command == "clear" && argument(1) == "all") {
        ipc::MessagingHub hub;
        bool all = true;
        for (std::int64_t index = 1; index <= 4; ++index) all = hub.send(index, "") && all;
        return all ? 0 : 1;
    }

    const auto index = endpointIndex(argument(1));
    if (!index) return usage();
    if (command == "read") {
        ipc::MessagingHub hub;
        std::cout << hub.receive(*index) << std::endl;
        return 0;
    }
    if (command == "write" || command == "clear") {
        ipc::MessagingHub hub;
        return hub.send(*index, argument(2)) ? 0 : 1;
    }
    if (command == "hold") {
        const auto count = options.words.size() > 2 ? number(argument(2)) : std::optional<long>(1);
        if (!count) return usage();
        std::vector<std::unique_ptr<ipc::SharedMemoryEndpoint>> held;
        for (long i = 0; i < *count; ++i) {
            held.push_back(std::make_unique<ipc::SharedMemoryEndpoint>(baseName(*index), ipc::kEndpointDataSize));
            if (held.back()->open() != 1) {
                say("failed");
                return 1;
            }
        }
        say("ready");
        stay(options);
        return 0;
    }
    if (command == "lock") {
        ipc::SharedMemoryEndpoint endpoint(baseName(*index), ipc::kEndpointDataSize);
        if (endpoint.open() != 1 || endpoint.beginWrite() == nullptr) {
            say("failed");
            return 1;
        }
        say("locked");
        stay(options);
        endpoint.endWrite();
        return 0;
    }
    if (command == "read-slowly") {
        const auto ms = number(argument(2));
        if (!ms) return usage();
        ipc::SharedMemoryEndpoint endpoint(baseName(*index), ipc::kEndpointDataSize);
        unsigned char* area = endpoint.open() == 1 ? endpoint.beginRead() : nullptr;
        if (area == nullptr) {
            say("failed");
            return 1;
        }
        say("reading");
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
        const auto* begin = reinterpret_cast<const char*>(area);
        const std::string text(begin, std::find(begin, begin + ipc::kEndpointDataSize, '\0'));
        endpoint.endRead();
        say(text);
        return 0;
    }
    return usage();
}

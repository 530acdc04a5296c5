// endpoint_bench: what a message between two members of the group costs, against a pipe.
//
// One round: this process writes a text into an endpoint as the hub does (a fresh copy, the
// write, close), then wakes the partner process through a pipe; the partner reads the endpoint as
// the hub does and sends back how long its read took. A round's figure is the write's time plus
// the read's time: the cost of passing one message, without the wake-up between them. A pipe
// round trip between two processes (the same text there and back, two wake-ups) is measured in
// the same run as the reference. The
// rounds run with 1 and with 4 other members in the group (the partner and idle members that
// hold all four endpoints, as a running program does); median and 99th percentile of 10,000.
//
// Works in a private named-object table, so a running group is never touched.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/messaging_hub.h"
#include "platform/named_objects.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 10000;
constexpr int kWarmup = 200;
constexpr std::int64_t kEndpoint = 2;  // the login client's

struct Figures {
    double median;
    double p99;
};

Figures figures(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

bool readByte(int fd) {
    char c = 0;
    return ::read(fd, &c, 1) == 1;
}

bool writeByte(int fd) {
    const char c = 'x';
    return ::write(fd, &c, 1) == 1;
}

// The text of round i, the same for the pipe and the endpoint.
std::string message(int i) { return "message " + std::to_string(i); }

std::vector<double> pipeRounds() {
    int there[2];
    int back[2];
    if (::pipe(there) != 0 || ::pipe(back) != 0) return {};
    const pid_t partner = ::fork();
    if (partner == 0) {
        // Echoes each text. One write of a short text arrives whole in one read.
        char text[64];
        for (int i = 0; i < kWarmup + kRounds; ++i) {
            const ssize_t got = ::read(there[0], text, sizeof text);
            if (got <= 0 || ::write(back[1], text, static_cast<std::size_t>(got)) != got)
                ::_exit(1);
        }
        ::_exit(0);
    }
    std::vector<double> times;
    times.reserve(kRounds);
    for (int i = 0; i < kWarmup + kRounds; ++i) {
        const std::string text = message(i);
        char echo[64];
        const auto start = Clock::now();
        if (::write(there[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) break;
        if (::read(back[0], echo, sizeof echo) != static_cast<ssize_t>(text.size())) break;
        const double took = since(start);
        if (text.compare(0, text.size(), echo, text.size()) != 0) break;
        if (i >= kWarmup) times.push_back(took);
    }
    if (times.size() != static_cast<std::size_t>(kRounds)) {
        times.clear();
        ::kill(partner, SIGKILL);
    }
    ::waitpid(partner, nullptr, 0);
    for (int fd : {there[0], there[1], back[0], back[1]}) ::close(fd);
    return times;
}

// An idle member: holds the group's endpoints until it is killed.
pid_t startIdleMember(int readyFd) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ipc::MessagingHub hub;
        writeByte(readyFd);
        for (;;) ::pause();
    }
    return pid;
}

std::vector<double> endpointRounds(int otherMembers) {
    int ready[2];
    int there[2];
    int back[2];
    if (::pipe(ready) != 0 || ::pipe(there) != 0 || ::pipe(back) != 0) return {};
    std::vector<pid_t> members;
    const pid_t partner = ::fork();
    if (partner == 0) {
        ipc::MessagingHub hub;
        writeByte(ready[1]);
        for (int i = 0; i < kWarmup + kRounds; ++i) {
            if (!readByte(there[0])) ::_exit(1);
            const auto start = Clock::now();
            const std::string text = hub.receive(kEndpoint);
            double took = since(start);
            if (text != message(i)) took = -1;
            if (::write(back[1], &took, sizeof took) != sizeof took) ::_exit(1);
        }
        ::_exit(0);
    }
    members.push_back(partner);
    for (int i = 1; i < otherMembers; ++i) members.push_back(startIdleMember(ready[1]));
    for (std::size_t i = 0; i < members.size(); ++i) readByte(ready[0]);

    std::vector<double> times;
    times.reserve(kRounds);
    {
        ipc::MessagingHub hub;
        for (int i = 0; i < kWarmup + kRounds; ++i) {
            const std::string text = message(i);
            const auto start = Clock::now();
            const bool written = hub.send(kEndpoint, text);
            const double writeTook = since(start);
            double readTook = -1;
            if (!written || !writeByte(there[1]) ||
                ::read(back[0], &readTook, sizeof readTook) != sizeof readTook || readTook < 0) {
                std::fprintf(stderr, "endpoint_bench: round %d: the message did not pass\n", i);
                times.clear();
                break;
            }
            if (i >= kWarmup) times.push_back(writeTook + readTook);
        }
    }
    if (times.empty()) ::kill(partner, SIGKILL);
    for (pid_t member : members) {
        if (member != partner) ::kill(member, SIGKILL);
        ::waitpid(member, nullptr, 0);
    }
    for (int fd : {ready[0], ready[1], there[0], there[1], back[0], back[1]}) ::close(fd);
    // Nothing is left from this run: the next one starts with a clean group.
    ipc::MessagingHub sweep;
    sweep.send(kEndpoint, "");
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fprintf(help ? stdout : stderr,
                     "usage: endpoint_bench\n"
                     "Times a write + read between two processes through a group endpoint\n"
                     "(%d rounds, with 1 and with 4 other members) against a pipe round trip.\n",
                     kRounds);
        return help ? 0 : 2;
    }
    const std::string table = "bench-" + std::to_string(::getpid());
    ::setenv("LL_NAMED_OBJECTS", table.c_str(), 1);

    const std::vector<double> pipe = pipeRounds();
    if (pipe.empty()) {
        std::fprintf(stderr, "endpoint_bench: the pipe round trip could not be measured\n");
        return 1;
    }
    const Figures pipeFigures = figures(pipe);
    std::printf("pipe round trip:                     median %8.1f us   p99 %8.1f us\n",
                pipeFigures.median, pipeFigures.p99);
    int status = 0;
    for (int members : {1, 4}) {
        const std::vector<double> rounds = endpointRounds(members);
        if (rounds.empty()) {
            status = 1;
            continue;
        }
        const Figures f = figures(rounds);
        std::printf(
            "%d other member(s): write + read       median %8.1f us   p99 %8.1f us   %6.2fx the "
            "pipe\n",
            members, f.median, f.p99, f.median / pipeFigures.median);
    }
    platform::removeNamedObjectTable();
    return status;
}

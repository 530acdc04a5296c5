#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/child_process.h"

extern char** environ;

namespace platform {
namespace {

// A normal exit gives its own code, death by a signal gives 128 plus the signal's number: SIGKILL
// (9) becomes 137.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ChildProcess ChildProcess::start(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& extraEnvironment,
                                 bool errorsWithOutput) {
    ChildProcess child;
    if (arguments.empty()) return child;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return child;
    std::vector<std::string> argStrings = arguments;
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : extraEnvironment) replaced = replaced || extra.rfind(name, 0) == 0;
        if (!replaced) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (errorsWithOutput) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = 0;
    const bool spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (!spawned) {
        ::close(fds[0]);
        return child;
    }
    child.id_ = static_cast<std::uint32_t>(pid);
    child.process_ = pid;
    child.output_ = fds[0];
    return child;
}

// A child still running is killed and then reaped, so that it does not stay behind as a zombie.
ChildProcess::~ChildProcess() {
    if (started() && !status_) {
        kill();
        wait();
    }
    if (output_ >= 0) ::close(static_cast<int>(output_));
}

// An empty string means nothing arrived within the limit or a signal interrupted the wait; none
// means the end of the output or an error.
std::optional<std::string> ChildProcess::read(std::chrono::milliseconds limit) {
    if (output_ < 0) return std::nullopt;
    pollfd p{static_cast<int>(output_), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (ready < 0 && errno == EINTR) return std::string();
    if (ready <= 0) return ready == 0 ? std::optional<std::string>(std::string()) : std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(static_cast<int>(output_), chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    return std::string(chunk, static_cast<std::size_t>(n));
}

void ChildProcess::kill() {
    // Once reaped, the id may belong to another process, hence the check of status_.
    if (started() && !status_) ::kill(static_cast<pid_t>(process_), SIGKILL);
}

int ChildProcess::wait() {
    if (!started()) return -1;
    if (!status_) {
        int status = 0;
        while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
        }
        status_ = exitCodeOf(status);
    }
    return *status_;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds limit) {
    if (!started()) return -1;
    // Polls every 10 ms, so a limit of 25 ms ends after about 30.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        if (::waitpid(static_cast<pid_t>(process_), &status, WNOHANG) == static_cast<pid_t>(process_)) {
            status_ = exitCodeOf(status);
        } else if (std::chrono::steady_clock::now() > end) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status_;
}

}  // namespace platform

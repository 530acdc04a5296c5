/*
 * Starts a program in a child process with chosen surroundings and gathers evidence of what it
 * did: exit code, captured output, changes to a folder tree and the starts noted in a record file.
 * Entering a private network changes the calling process itself, and children started afterwards
 * inherit it, so that step comes before serving ports or running programs. Folder snapshots are
 * plain maps from path to description, taken before and after a run and then compared. Record
 * files are read as text and can be polled while a process may still be writing.
 */
#include "tests/e2e/program_sandbox.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/fixtures/temp_folder.h"
#include "transfer/file_md5.h"

extern char** environ;

namespace testing_support {

namespace {

bool writeText(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    const bool ok = std::fputs(text.c_str(), file) >= 0;
    // Buffered text may reach the kernel only at the close, so a refused write to a /proc file can
    // show up here first.
    return std::fclose(file) == 0 && ok;
}

// A new network namespace starts with its loopback interface down. The current flags are read
// first so that setting IFF_UP keeps the others.
bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

// Uses lstat, so a link is described by its target text and a dangling one still counts as a link.
// The mode is printed in decimal: 0644 appears as "mode 420".
std::string describe(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "unreadable";
    const std::string mode = " mode " + std::to_string(status.st_mode & 07777);
    if (S_ISDIR(status.st_mode)) return "folder" + mode;
    if (S_ISLNK(status.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
    if (!S_ISREG(status.st_mode)) return "special";
    return "file " + fileMd5(path.string()) + " " + std::to_string(status.st_size) + mode;
}

}  // namespace

bool enterPrivateNetwork() {
    // Read before unshare: in a new user namespace the ids show as the overflow id until the maps
    // are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) return ::unshare(CLONE_NEWNET) == 0 && loopbackUp();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // Without privileges the kernel accepts gid_map only after setgroups is denied, so this write
    // comes first.
    return writeText("/proc/self/setgroups", "deny") &&
           writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") &&
           loopbackUp();
}

ProgramRun runProgram(const std::string& program, const std::string& folder,
                      const std::vector<std::string>& extra, const std::string& outputPrefix,
                      std::chrono::milliseconds limit) {
    // The first definition of a name wins for getenv, so the extra ones go first.
    std::vector<std::string> environment(extra);
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    // These pointers refer into the strings of `environment`, which must not grow or change until
    // the spawn is done.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in this order, so a relative outputPrefix would be opened under `folder`
    // but read back from the caller's own folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const std::string outputFile = outputPrefix + ".out";
    const std::string errorFile = outputPrefix + ".err";
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ProgramRun run;
    // posix_spawn returns the error number instead of setting errno.
    const int error = ::posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        run.errors = "cannot start " + program + ": " + std::strerror(error);
        return run;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG gives 0 while the child still runs. Past the limit the child is killed and then
    // waited for, so no zombie remains.
    while (::waitpid(run.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, &status, 0);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child that timed out or died from a signal leaves exitCode at its initial value.
    if (!run.timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.output = readFile(outputFile);
    run.errors = readFile(errorFile);
    return run;
}

FolderSnapshot snapshotFolder(const std::string& root) {
    FolderSnapshot snapshot;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(root, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::string relative = std::filesystem::relative(it->path(), root).generic_string();
        // A link to a folder gets no slash, and the iterator does not descend into it.
        if (it->is_directory(error) && !it->is_symlink(error)) relative += "/";
        snapshot[relative] = describe(it->path());
    }
    // A failed walk becomes an entry of its own, so it shows up in a comparison with a complete
    // snapshot.
    if (error) snapshot["<walk failed>"] = error.message();
    return snapshot;
}

// The first loop finds removed and altered paths, the second only added ones, so no path is listed
// twice.
std::vector<std::string> changedPaths(const FolderSnapshot& before, const FolderSnapshot& after) {
    std::vector<std::string> changed;
    for (const auto& [path, what] : before) {
        const auto now = after.find(path);
        if (now == after.end() || now->second != what) changed.push_back(path);
    }
    for (const auto& [path, what] : after) {
        if (before.count(path) == 0) changed.push_back(path);
    }
    std::sort(changed.begin(), changed.end());
    return changed;
}

// Each "start" line opens a new entry and the lines after it belong to that entry: "start",
// "cwd=/a", "start" gives {"cwd=/a"} and {}. Lines before the first "start" are dropped.
std::vector<std::vector<std::string>> recordedStarts(const std::string& recordFile) {
    std::vector<std::vector<std::string>> starts;
    const std::string text = readFile(recordFile);
    if (text == "<missing>") return starts;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line == "start") {
            starts.emplace_back();
        } else if (!starts.empty()) {
            starts.back().push_back(line);
        }
    }
    return starts;
}

// On reaching the limit it returns what is there, possibly fewer than `count`; the caller must
// check the size.
std::vector<std::vector<std::string>> waitForStarts(const std::string& recordFile, std::size_t count,
                                                    std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<std::vector<std::string>> starts = recordedStarts(recordFile);
    while (starts.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        starts = recordedStarts(recordFile);
    }
    return starts;
}

}  // namespace testing_support

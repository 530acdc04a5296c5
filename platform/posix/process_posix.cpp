#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/posix/fork_count_posix.h"
#include "platform/process.h"
#include "platform/process_detail.h"

extern char** environ;

namespace platform {
namespace {

class SpawnFileActions {
public:
    SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnFileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

std::string currentFolderOfCaller() {
    std::string folder(PATH_MAX, '\0');
    if (::getcwd(folder.data(), folder.size()) == nullptr) return {};
    folder.resize(folder.find('\0'));
    return folder;
}

// Nobody waits for the started program, so a small thread collects its exit status.
void reapInBackground(pid_t pid) {
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this process ends.
    }
}

// Registered before main, so that reading the count never initialises anything (which a signal
// handler could not do); until then, or if it cannot be, nothing is kept.
std::atomic<std::uint64_t> forks{0};
const bool counting =
    ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); }) == 0;

}  // namespace

bool forksCounted() noexcept { return counting; }

std::uint64_t forkCount() noexcept { return forks.load(std::memory_order_relaxed); }

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// Kept per thread: the endpoints ask for it on every operation. Only plain thread-local reads and
// writes besides the system call, so it stays async-signal-safe.
std::uint32_t currentThreadId() {
    thread_local std::uint32_t tid = 0;
    thread_local std::uint64_t tidForks = 0;
    const std::uint64_t seen = forkCount();
    if (tid != 0 && tidForks == seen) return tid;
    const auto current = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    if (counting) {
        tid = current;
        tidForks = seen;
    }
    return current;
}

// OpenSSL (the MD5 stand-in, the signatures, libcurl's) would free its locks and tables in its
// own exit handler, under the feet of threads still digesting, in a process that ends through
// the runtime's exit (a test program, a tool that returns from main); it is told not to before
// anything can use it.
const bool kOpenSslKeptUntilTheEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

void exitProcess(int code) {
    (void)kOpenSslKeptUntilTheEnd;
    process_detail::runExitProcessHook();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

void exitProcessImmediately(int code) noexcept { ::_exit(code); }

bool startProcess(std::string_view commandLine, std::string_view currentFolder) {
    std::vector<std::string> arguments = splitCommandLine(commandLine);
    std::string program = toNativePath(arguments.front());
    if (program.empty()) return false;
    // The folder change happens before the program is looked up, so a relative program path
    // is fixed against the caller's folder first, as Windows resolves it.
    if (program.front() != '/') {
        const std::string here = currentFolderOfCaller();
        if (here.empty()) return false;
        program = here + "/" + program;
    }

    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) return false;
    if (!currentFolder.empty() &&
        ::posix_spawn_file_actions_addchdir_np(actions.get(),
                                               toNativePath(currentFolder).c_str()) != 0) {
        return false;
    }
    if (::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) != 0) {
        return false;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (::posix_spawnattr_setsigmask(attributes.get(), &none) != 0 ||
        ::posix_spawnattr_setsigdefault(attributes.get(), &all) != 0 ||
        ::posix_spawnattr_setflags(attributes.get(),
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
        return false;
    }

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                      environ) != 0) {
        return false;
    }
    reapInBackground(pid);
    return true;
}

}  // namespace platform

// LoginLoader.exe as a whole, in a child process, against fake update hosts on the build's own
// host addresses, with a stand-in login client and installer that record how they were started.
//
// The built-in hosts are fixed loopback ports, so the test first moves into a network of its own
// where those ports are free whatever else runs on the machine; where the system refuses that,
// it uses the machine's loopback if the ports are free there.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/build_settings.h"
#include "ipc/messaging_hub.h"
#include "tests/fixtures/fake_update_host.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/update/update_harness.h"
#include "tools/signing.h"
#include "transfer/md5_library.h"

extern char** environ;

using namespace std::chrono_literals;
using testing_support::FakeUpdateHost;
using testing_support::readFile;
using testing_support::TempFolder;

namespace {

bool writeText(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    const bool ok = std::fputs(text.c_str(), file) >= 0;
    return std::fclose(file) == 0 && ok;
}

// Brings the loopback interface of the current network up.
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

// Moves this process into a network of its own (and, without root, a user namespace that maps
// only its own ids). Must run while the process has one thread.
bool enterPrivateNetwork() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) return ::unshare(CLONE_NEWNET) == 0 && loopbackUp();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    return writeText("/proc/self/setgroups", "deny") &&
           writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") && loopbackUp();
}

struct HostAddress {
    int port = 0;
    std::string folder;  // "/pc-update"
};

// The loopback port and folder of a built-in base URL; port 0 when it names another machine.
HostAddress loopbackAddress(const std::string& base) {
    std::smatch match;
    if (!std::regex_match(base, match, std::regex(R"(http://127\.0\.0\.1:(\d+)(/.*)?)"))) return {};
    return {std::stoi(match[1]), match[2]};
}

struct ProgramRun {
    int exitCode = -1;  // -1: killed or did not end in time
    pid_t pid = 0;
    std::string errors;  // standard error
};

// Runs `program` in `folder` with this process's environment plus `extra`, for at most `limit`.
ProgramRun runProgram(const std::string& program, const std::string& folder, const std::vector<std::string>& extra,
               const std::string& errorFile, std::chrono::seconds limit = 60s) {
    std::vector<std::string> environment(extra);
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ProgramRun run;
    const int error = ::posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return run;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(run.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.errors = readFile(errorFile);
    return run;
}

// The records of the stand-in program: per start, its lines after "start".
std::vector<std::vector<std::string>> starts(const std::string& recordFile) {
    std::vector<std::vector<std::string>> result;
    const std::string text = readFile(recordFile);
    if (text == "<missing>") return result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line == "start") {
            result.emplace_back();
        } else if (!result.empty()) {
            result.back().push_back(line);
        }
    }
    return result;
}

class LoginLoaderProgram : public testing::Test {
protected:
    void SetUp() override {
        primaryAddress_ = loopbackAddress(build_settings::primaryBaseUrl);
        secondaryAddress_ = loopbackAddress(build_settings::secondaryBaseUrl);
        if (primaryAddress_.port == 0 || secondaryAddress_.port == 0) {
            GTEST_SKIP() << "this build's update hosts are not on the loopback interface";
        }
        const bool privateNetwork = enterPrivateNetwork();
        primary_ = std::make_unique<FakeUpdateHost>(primaryAddress_.port);
        secondary_ = std::make_unique<FakeUpdateHost>(secondaryAddress_.port);
        if (primary_->port() == 0 || secondary_->port() == 0) {
            ASSERT_TRUE(privateNetwork) << "the build's host ports are taken and no private network can be made";
            FAIL() << "cannot serve the build's host ports";
        }
        game_ = home_.becomeHome();
        std::filesystem::create_directories(game_);
        std::filesystem::create_directories(home_.file("Desktop"));
        std::filesystem::create_directories(home_.file("cwd"));
        record_ = home_.file("starts.txt");
        ASSERT_TRUE(loadMd5Library());
    }

    std::string served(const std::string& name) const { return primaryAddress_.folder + "/" + name; }

    void signedProgram(const std::string& path) {
        std::filesystem::copy_file(LL_RECORDING_PROGRAM, path, std::filesystem::copy_options::overwrite_existing);
        std::string error;
        ASSERT_TRUE(signing::signFile(path, LL_DEMO_SIGNING_KEY, error)) << error;
    }

    ProgramRun runLoginLoader(const std::string& program = LL_LOGIN_LOADER) {
        // Under the sanitizers: the program ends from the window's handlers without joining its
        // worker threads, as it is meant to, and system libraries' findings are not ours.
        const std::string tsan =
            std::string("TSAN_OPTIONS=report_thread_leaks=0 suppressions=") + LL_TSAN_SUPPRESSIONS;
        const std::string lsan = std::string("LSAN_OPTIONS=suppressions=") + LL_LSAN_SUPPRESSIONS;
        return runProgram(program, home_.file("cwd"),
                          {"SDL_VIDEODRIVER=offscreen", "LL_HTTP_VERBOSE=0", "LL_RECORD_FILE=" + record_, tsan, lsan},
                          home_.file("stderr.txt"));
    }

    std::size_t requests() const { return primary_->requests().size() + secondary_->requests().size(); }

    HostAddress primaryAddress_, secondaryAddress_;
    std::unique_ptr<FakeUpdateHost> primary_, secondary_;
    TempFolder home_;
    std::string game_;
    std::string record_;
};

TEST_F(LoginLoaderProgram, UpdatesTheGameThenStartsTheLoginClientAndEnds) {
    // An installed game (30 files and the login client) with one file out of date.
    for (int i = 0; i < 30; ++i) home_.write("data/QVTR/res/f" + std::to_string(i) + ".bin", "same " + std::to_string(i));
    home_.write("data/QVTR/res/changed.pak", "old");
    signedProgram(game_ + "Login.exe");
    primary_->addFile(served("updates.txt"), build_settings::primaryBaseUrl + std::string("\r\n"));
    primary_->addFile(served("loginFiles.txt"),
                      testing_support::manifestFor({{"res/f3.bin", "same 3"}, {"res/changed.pak", "new content"}}));
    primary_->addFile(served("res/changed.pak"), "new content");
    ipc::MessagingHub group;  // sees the endpoints after the program has gone

    const ProgramRun run = runLoginLoader();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(readFile(game_ + "res/changed.pak"), "new content");
    EXPECT_TRUE(std::filesystem::exists(home_.file("Desktop/Brivane.desktop")));
    EXPECT_EQ(group.receive(1), "");

    const auto recorded = starts(record_);
    ASSERT_EQ(recorded.size(), 1u) << readFile(record_);
    ASSERT_EQ(recorded[0].size(), 3u);
    EXPECT_EQ(recorded[0][0], "cwd=" + home_.file("cwd"));
    EXPECT_EQ(recorded[0][1], "arg=" + game_ + "Login.exe");
    EXPECT_TRUE(std::regex_match(recorded[0][2], std::regex("arg=" + std::to_string(run.pid) + "-[0-9]+")))
        << recorded[0][2];
}

TEST_F(LoginLoaderProgram, InstallsAMissingGameWithTheSignedInstaller) {
    // No game yet: the installer comes from the host; its signature was published beside it.
    const std::string installerFile = home_.file("installer");
    signedProgram(installerFile);
    std::filesystem::copy_file(installerFile + ".sig", game_ + "vorlInstall.exe.sig");
    primary_->addFile(served("updates.txt"), build_settings::primaryBaseUrl + std::string("\r\n"));
    primary_->addFile(served("loginFiles.txt"), testing_support::manifestFor({}));
    primary_->addFile(served("vorlInstall.exe"), readFile(installerFile));

    const ProgramRun run = runLoginLoader();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // The program ends as soon as the installer has started; the installer may write later.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (starts(record_).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    const auto recorded = starts(record_);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0], (std::vector<std::string>{"cwd=" + game_.substr(0, game_.size() - 1),
                                                     "arg=" + game_ + "vorlInstall.exe", "arg=/SILENT",
                                                     "arg=/VERYSILENT", "arg=/DIR=" + game_}));
}

TEST_F(LoginLoaderProgram, AnotherActiveMemberEndsItBeforeAnythingElse) {
    ipc::MessagingHub group;
    ASSERT_TRUE(group.send(2, "{\"pid\":1,\"time\":1}"));
    const ProgramRun run = runLoginLoader();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(requests(), 0u);
    EXPECT_FALSE(std::filesystem::exists(home_.file("Desktop/Brivane.desktop")));
    EXPECT_EQ(group.receive(2), "");  // the start-up check empties the group's endpoints
}

TEST_F(LoginLoaderProgram, MissingMd5EntryPointShowsTheMessageAndRunsNoUpdate) {
    // The program beside an MD5 library without "MD5Final".
    const std::string folder = home_.file("bin");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(LL_LOGIN_LOADER, folder + "/LoginLoader.exe");
    std::filesystem::copy_file(LL_CRYPTDLL_NO_FINAL, folder + "/libcryptdll.so");
    const ProgramRun run = runLoginLoader(folder + "/LoginLoader.exe");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.errors.find("提示: 找不到cryptdll动态库"), std::string::npos) << run.errors;
    EXPECT_EQ(requests(), 0u);
    EXPECT_TRUE(starts(record_).empty());
}

}  // namespace

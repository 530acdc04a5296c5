// LoginLoader.exe as a whole, in a child process, against fake update hosts on the build's own
// host addresses, with a stand-in login client and installer that record how they were started.
//
// The built-in hosts are fixed loopback ports, so the test first moves into a network of its own
// where those ports are free whatever else runs on the machine; where the system refuses that,
// it uses the machine's loopback if the ports are free there.
#include <signal.h>

#include <ctime>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/build_settings.h"
#include "ipc/messaging_hub.h"
#include "tests/fixtures/fake_update_host.h"
#include "tests/fixtures/program_sandbox.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/update/update_harness.h"
#include "tools/signing.h"
#include "transfer/md5_library.h"

using namespace std::chrono_literals;
using testing_support::enterPrivateNetwork;
using testing_support::FakeUpdateHost;
using testing_support::ProgramRun;
using testing_support::recordedStarts;
using testing_support::runProgram;
using testing_support::readFile;
using testing_support::TempFolder;

namespace {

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

    // Serves `text` as the list `name` with its signature, as the publisher makes them (release 1,
    // the demo key, which this build trusts); once both lists are there, their timestamp too.
    void serveSignedList(const std::string& name, const std::string& text) {
        const std::string file = lists_.write(name, text);
        std::string error;
        ASSERT_TRUE(signing::signListFile(file, name, 1, std::nullopt, LL_DEMO_SIGNING_KEY, error)) << error;
        primary_->addFile(served(name), text);
        primary_->addFile(served(name + ".sig"), readFile(file + ".sig"));
        if (std::filesystem::exists(lists_.file("updates.txt.sig")) &&
            std::filesystem::exists(lists_.file("loginFiles.txt.sig"))) {
            ASSERT_TRUE(signing::writeTimestamp(lists_.path(), 1, std::time(nullptr) + 3600, LL_DEMO_SIGNING_KEY, error))
                << error;
            primary_->addFile(served("timestamp.txt"), readFile(lists_.file("timestamp.txt")));
        }
    }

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
                          home_.file("run"), 60s);
    }

    std::size_t requests() const { return primary_->requests().size() + secondary_->requests().size(); }

    HostAddress primaryAddress_, secondaryAddress_;
    std::unique_ptr<FakeUpdateHost> primary_, secondary_;
    TempFolder home_;
    TempFolder lists_;
    std::string game_;
    std::string record_;
};

TEST_F(LoginLoaderProgram, UpdatesTheGameThenStartsTheLoginClientAndEnds) {
    // An installed game (30 files and the login client) with one file out of date.
    for (int i = 0; i < 30; ++i) home_.write("data/QVTR/res/f" + std::to_string(i) + ".bin", "same " + std::to_string(i));
    home_.write("data/QVTR/res/changed.pak", "old");
    signedProgram(game_ + "Login.exe");
    serveSignedList("updates.txt", build_settings::primaryBaseUrl + std::string("\r\n"));
    serveSignedList("loginFiles.txt",
                    testing_support::manifestFor({{"res/f3.bin", "same 3"}, {"res/changed.pak", "new content"}}));
    primary_->addFile(served("res/changed.pak"), "new content");
    ipc::MessagingHub group;  // sees the endpoints after the program has gone

    const ProgramRun run = runLoginLoader();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(readFile(game_ + "res/changed.pak"), "new content");
    EXPECT_TRUE(std::filesystem::exists(home_.file("Desktop/Brivane.desktop")));
    EXPECT_EQ(group.receive(1), "");

    const auto recorded = recordedStarts(record_);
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
    serveSignedList("updates.txt", build_settings::primaryBaseUrl + std::string("\r\n"));
    serveSignedList("loginFiles.txt", testing_support::manifestFor({}));
    primary_->addFile(served("vorlInstall.exe"), readFile(installerFile));
    primary_->addFile(served("vorlInstall.exe.sig"), readFile(installerFile + ".sig"));

    const ProgramRun run = runLoginLoader();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // The program ends as soon as the installer has started; the installer may write later.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (recordedStarts(record_).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    const auto recorded = recordedStarts(record_);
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
    EXPECT_TRUE(recordedStarts(record_).empty());
}

}  // namespace

// LoginLoader.exe as a whole, in a child process, against fake update hosts on the build's own
// host addresses, with a stand-in login client and installer that record how they were started.
//
// The built-in hosts are fixed loopback ports, so the test first moves into a network of its own
// where those ports are free whatever else runs on the machine; where the system refuses that,
// it uses the machine's loopback if the ports are free there.
#include <signal.h>

#include <ctime>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <functional>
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
#include "update/download_phase.h"

using namespace std::chrono_literals;
using testing_support::enterPrivateNetwork;
using testing_support::FakeUpdateHost;
using testing_support::ProgramRun;
using testing_support::recordedStarts;
using testing_support::waitForStarts;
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
        return runLoginLoaderAs("run", {}, program);
    }

    // An installed game in `home`: 30 files, and "res/changed.pak" of an earlier release.
    static void installGame(TempFolder& home) {
        for (int i = 0; i < 30; ++i) home.write("data/QVTR/res/f" + std::to_string(i) + ".bin", "same " + std::to_string(i));
        home.write("data/QVTR/res/changed.pak", "old");
    }

    // The signed login client in the game folder, and a release that changes "res/changed.pak".
    void serveOneChange() {
        signedProgram(game_ + "Login.exe");
        serveSignedList("updates.txt", build_settings::primaryBaseUrl + std::string("\r\n"));
        serveSignedList("loginFiles.txt",
                        testing_support::manifestFor({{"res/f3.bin", "same 3"}, {"res/changed.pak", "new content"}}));
        primary_->addFile(served("res/changed.pak"), "new content");
    }

    // One run whose outputs are named after `name`, with `extra` in its environment (taking
    // precedence). Several may run at once.
    ProgramRun runLoginLoaderAs(const std::string& name, const std::vector<std::string>& extra,
                                const std::string& program = LL_LOGIN_LOADER) {
        // Under the sanitizers: the program ends from the window's handlers without joining its
        // worker threads, as it is meant to, and system libraries' findings are not ours.
        const std::string tsan =
            std::string("TSAN_OPTIONS=report_thread_leaks=0 suppressions=") + LL_TSAN_SUPPRESSIONS;
        const std::string lsan = std::string("LSAN_OPTIONS=suppressions=") + LL_LSAN_SUPPRESSIONS;
        std::vector<std::string> environment = extra;
        for (const std::string& entry :
             {std::string("SDL_VIDEODRIVER=offscreen"), std::string("LL_HTTP_VERBOSE=0"), "LL_RECORD_FILE=" + record_,
              tsan, lsan}) {
            const std::string key = entry.substr(0, entry.find('=') + 1);
            const bool given = std::any_of(environment.begin(), environment.end(),
                                           [&](const std::string& e) { return e.rfind(key, 0) == 0; });
            if (!given) environment.push_back(entry);
        }
        return runProgram(program, home_.file("cwd"), environment, home_.file(name), 60s);
    }

    // The crash dumps a run left in its current folder.
    std::vector<std::string> crashDumps() const {
        std::vector<std::string> dumps;
        for (const auto& entry : std::filesystem::directory_iterator(home_.file("cwd"))) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("Dump-") && name.ends_with(".dmp")) dumps.push_back(name);
        }
        return dumps;
    }

    // How often the host was asked for the file `name` (with any query).
    std::size_t requestsFor(const std::string& name) const {
        std::size_t count = 0;
        for (const std::string& line : primary_->requests()) {
            if (line.find(" " + served(name) + "?") != std::string::npos ||
                line.find(" " + served(name) + " ") != std::string::npos) {
                ++count;
            }
        }
        return count;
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
    installGame(home_);
    serveOneChange();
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

TEST_F(LoginLoaderProgram, TwoStartsAtTheSameMomentUpdateOnce) {
    installGame(home_);
    serveOneChange();
    primary_->setFault(served("res/changed.pak"), testing_support::Fault::stallBeforeBody(300ms));

    std::string acceptedLists;  // what the first round left in "updates.dat"
    for (int round = 0; round < 8 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        home_.write("data/QVTR/res/changed.pak", "old");
        std::filesystem::remove(record_);
        const std::size_t listsBefore = requestsFor("updates.txt");
        const std::size_t fileBefore = requestsFor("res/changed.pak");

        // Both released at the same moment, as by a double click on the shortcut.
        std::array<ProgramRun, 2> runs;
        std::array<std::string, 2> debugFiles;
        std::atomic<int> ready{0};
        std::vector<std::thread> starters;
        for (int i = 0; i < 2; ++i) {
            debugFiles[i] = home_.file("debug" + std::to_string(i) + ".txt");
            std::filesystem::remove(debugFiles[i]);
            starters.emplace_back([&, i] {
                ++ready;
                while (ready < 2) std::this_thread::yield();
                runs[i] = runLoginLoaderAs("run" + std::to_string(i), {"LL_DEBUG_OUTPUT_FILE=" + debugFiles[i]});
            });
        }
        for (std::thread& starter : starters) starter.join();

        int losers = 0;
        std::uint32_t winner = 0;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(runs[i].exitCode, 0) << runs[i].errors;
            EXPECT_EQ(runs[i].errors, "");
            const std::string debug = readFile(debugFiles[i]);
            // The second ends at its claim, or at the start-up check once the first's heartbeat
            // is there, exactly as when another member is active.
            const bool lost = debug.find("another instance is updating the game folder") != std::string::npos ||
                              debug.find("is in use at start: another member is running") != std::string::npos;
            if (lost) {
                ++losers;
                EXPECT_EQ(std::count(debug.begin(), debug.end(), '\n'), 1) << debug;
            } else {
                winner = static_cast<std::uint32_t>(runs[i].pid);
            }
        }
        EXPECT_EQ(losers, 1);
        EXPECT_TRUE(crashDumps().empty());

        // One update: each list and the file were asked for once, the login client started once,
        // by the instance that updated, and with the new release in place.
        EXPECT_EQ(requestsFor("updates.txt") - listsBefore, 1u);
        EXPECT_EQ(requestsFor("res/changed.pak") - fileBefore, 1u);
        EXPECT_EQ(readFile(game_ + "res/changed.pak"), "new content");
        const auto recorded = recordedStarts(record_);
        ASSERT_EQ(recorded.size(), 1u) << readFile(record_);
        ASSERT_EQ(recorded[0].size(), 3u);
        EXPECT_EQ(recorded[0][2].rfind("arg=" + std::to_string(winner) + "-", 0), 0u) << recorded[0][2];
        const std::string accepted = readFile(game_ + "updates.dat");
        if (round == 0) acceptedLists = accepted;
        EXPECT_FALSE(accepted.empty());
        EXPECT_EQ(accepted, acceptedLists);
    }
    ipc::MessagingHub group;
    EXPECT_EQ(group.receive(1), "");
}

TEST_F(LoginLoaderProgram, AKilledInstanceDoesNotStopALaterStart) {
    installGame(home_);
    serveOneChange();

    // The first waits for a body that does not come and is killed there, holding the folder.
    primary_->setFault(served("res/changed.pak"), testing_support::Fault::stallBeforeBody(30s));
    const ProgramRun killed = runProgram(LL_LOGIN_LOADER, home_.file("cwd"),
                                         {"SDL_VIDEODRIVER=offscreen", "LL_HTTP_VERBOSE=0", "LL_RECORD_FILE=" + record_},
                                         home_.file("killed"), 2s);
    ASSERT_TRUE(killed.timedOut) << killed.errors;
    ASSERT_EQ(requestsFor("res/changed.pak"), 1u);

    primary_->setFault(served("res/changed.pak"), testing_support::Fault::none());
    const ProgramRun next = runLoginLoader();
    EXPECT_EQ(next.exitCode, 0) << next.errors;
    EXPECT_EQ(readFile(game_ + "res/changed.pak"), "new content");
    const auto recorded = recordedStarts(record_);
    ASSERT_EQ(recorded.size(), 1u) << readFile(record_);
    ASSERT_EQ(recorded[0].size(), 3u);
    EXPECT_EQ(recorded[0][2].rfind("arg=" + std::to_string(next.pid) + "-", 0), 0u) << recorded[0][2];
}

TEST_F(LoginLoaderProgram, HeadlessUpdateKeepsToTheClaimOfItsOwnGameFolder) {
    installGame(home_);
    serveOneChange();
    primary_->setFault(served("res/changed.pak"), testing_support::Fault::stallBeforeBody(3s));
    // A second player's home: another game folder, as far behind.
    TempFolder other;
    const std::string otherGame = other.file("data/QVTR/");
    installGame(other);

    ProgramRun program;
    std::thread running([&] { program = runLoginLoader(); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (requestsFor("res/changed.pak") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(requestsFor("res/changed.pak"), 1u);  // the program holds the folder from here on
    auto headless = [&](const std::string& home, const std::string& name) {
        return runProgram(LL_HEADLESS_UPDATE, home_.file("cwd"),
                          {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "LL_HTTP_VERBOSE=0"},
                          home_.file(name), 30s);
    };
    const std::size_t listsBefore = requestsFor("updates.txt");
    const ProgramRun sameFolder = headless(home_.path(), "headless-same");
    EXPECT_EQ(sameFolder.exitCode, 3) << sameFolder.errors;
    EXPECT_EQ(sameFolder.errors, "headless-update: another update of " + game_ + " is under way; nothing done\n");
    EXPECT_EQ(requestsFor("updates.txt"), listsBefore);
    const ProgramRun otherFolder = headless(other.path(), "headless-other");
    running.join();
    EXPECT_EQ(otherFolder.exitCode, 0) << otherFolder.errors;
    EXPECT_EQ(readFile(otherGame + "res/changed.pak"), "new content");
    EXPECT_EQ(program.exitCode, 0) << program.errors;
    EXPECT_EQ(readFile(game_ + "res/changed.pak"), "new content");
    EXPECT_EQ(recordedStarts(record_).size(), 1u);
}

// Every way out of the program, with the other threads at work: exit code 0, no crash dump, and
// on standard error only the message box a way out shows (the debug lines go to a file of their
// own here, so that anything else on standard error shows).
TEST_F(LoginLoaderProgram, EveryWayOutEndsCleanlyWhileOtherThreadsWork) {
    const std::string installerFile = home_.file("installer");
    signedProgram(installerFile);
    serveSignedList("updates.txt", build_settings::primaryBaseUrl + std::string("\r\n"));
    // Six slow files keep the download workers busy; "res/gone.pak" is refused for good.
    std::vector<std::pair<std::string, std::string>> slow;
    for (int i = 0; i < 6; ++i) {
        slow.emplace_back("res/slow" + std::to_string(i) + ".pak", std::string(20000, static_cast<char>('a' + i)));
        primary_->addFile(served(slow.back().first), slow.back().second);
        primary_->setFault(served(slow.back().first), testing_support::Fault::trickle(1ms));
    }
    primary_->addFile(served("res/changed.pak"), "new content");
    primary_->setFault(served("res/gone.pak"), testing_support::Fault::withStatus(404));
    primary_->addFile(served("vorlInstall.exe"), readFile(installerFile));
    primary_->addFile(served("vorlInstall.exe.sig"), readFile(installerFile + ".sig"));
    auto fileList = [](std::vector<std::pair<std::string, std::string>> files) {
        files.emplace_back("res/f3.bin", "same 3");
        return testing_support::manifestFor(files);
    };
    auto slowAndGone = slow;
    slowAndGone.emplace_back("res/gone.pak", "never sent");
    auto busyDownloads = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (requestsFor(slow.front().first) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    };
    ipc::MessagingHub group;

    struct WayOut {
        std::string name;
        std::string fileList;                 // empty: no game, only the installer
        std::vector<std::string> environment;
        std::function<void()> before, during;
        std::string errors;                   // on standard error
        std::size_t starts;                   // of the login client or the installer
    };
    const std::vector<WayOut> ways = {
        {"after the login client started", fileList({{"res/changed.pak", "new content"}}), {}, {}, {}, "", 1},
        {"after the installer started", "", {}, {}, {}, "", 1},
        {"the group's shutdown in the middle of the downloads", fileList(slow), {}, {},
         [&] {
             busyDownloads();
             group.send(2, "{\"pid\":1,\"time\":1}");
         },
         "", 0},
        {"after a lasting failure's message box", fileList(slowAndGone), {}, {}, busyDownloads,
         std::string(kDownloadFailedCaption) + ": " + kDownloadFailedText + "\n", 0},
        {"when the window cannot be made", fileList(slow), {"SDL_VIDEODRIVER=nonesuch"}, {}, {},
         "LoginUpdate: cannot start the video system: nonesuch not available\n", 0},
        {"when another member is active at start", fileList(slow), {}, [&] { group.send(2, "{\"pid\":1,\"time\":1}"); },
         {}, "", 0},
    };
    for (const WayOut& way : ways) {
        for (int round = 0; round < 3 && !HasFailure(); ++round) {
            SCOPED_TRACE(way.name + ", round " + std::to_string(round));
            std::filesystem::remove_all(game_);
            std::filesystem::create_directories(game_);
            if (!way.fileList.empty()) {
                installGame(home_);
                for (const auto& [path, content] : slow) home_.write("data/QVTR/" + path, "old");
                signedProgram(game_ + "Login.exe");
                serveSignedList("loginFiles.txt", way.fileList);
            } else {
                serveSignedList("loginFiles.txt", testing_support::manifestFor({}));
            }
            std::filesystem::remove(record_);
            std::filesystem::remove(home_.file("debug.txt"));
            if (way.before) way.before();
            const std::size_t requestsBefore = requests();

            std::vector<std::string> environment = way.environment;
            environment.push_back("LL_DEBUG_OUTPUT_FILE=" + home_.file("debug.txt"));
            ProgramRun run;
            std::thread program([&] { run = runLoginLoaderAs("way", environment); });
            if (way.during) way.during();
            program.join();

            EXPECT_EQ(run.exitCode, 0) << run.errors;
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.errors, way.errors);
            EXPECT_TRUE(crashDumps().empty());
            EXPECT_EQ(waitForStarts(record_, way.starts, 10s).size(), way.starts) << readFile(record_);
            if (way.before) {
                EXPECT_EQ(requests(), requestsBefore);
            }
            // A body cut short is never put in place: each slow file is the old one or the new.
            if (!way.fileList.empty()) {
                for (const auto& [path, content] : slow) {
                    const std::string now = readFile(game_ + path);
                    EXPECT_TRUE(now == "old" || now == content) << path << " holds " << now.size() << " bytes";
                }
            }
            // Not every way out empties the own endpoint (the process's end lets go of it, but
            // this test holds the group's endpoints open); the next round starts afresh.
            for (int index = 1; index <= 4; ++index) group.send(index, "");
        }
    }
}

}  // namespace

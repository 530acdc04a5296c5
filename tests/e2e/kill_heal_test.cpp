// LoginLoader.exe killed (SIGKILL) at random moments of an update, then started again, as a
// player's machine deals it out: a crash, a power cut, the task manager. Whatever the kill left,
// no game file may be torn (each holds one release's bytes or none), and the next run must heal:
// the game folder exactly the release's files, no temporary file of any run left in it or on the
// desktop, nothing else in the home changed, the shortcut written and the login client started.
//
// The kills come at chosen moments, just before and just after each rename and deletion that a
// whole update or installation makes in the home (tests/e2e/kill_point.c, preloaded, does the
// killing), and at random moments of time. LL_KILL_ROUNDS sets the number of kills (default 24:
// half at chosen moments; scripts/kill-heal runs hundreds: all the chosen moments, the rest
// random), and LL_KILL_SEED the random seed (default: a fresh one, printed, so that a failure can
// be run again). A body cut short is continued: the heal fetches no file more than once, and of
// a partial body the kill left (with its note) only the rest, counted by nginx.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "ipc/messaging_hub.h"
#include "manifest/digest_record.h"
#include "tests/fixtures/fake_update_host.h"
#include "tests/fixtures/nginx_host.h"
#include "tests/fixtures/program_sandbox.h"
#include "tests/fixtures/temp_folder.h"
#include "tools/release.h"
#include "tools/signing.h"
#include "transfer/file_md5.h"
#include "transfer/http_download.h"
#include "transfer/md5_library.h"
#include "update/partial_note.h"

using namespace std::chrono_literals;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr auto kRunLimit = 60s;
// Every answer at this rate, so that a run spends a second or two fetching and the kills land
// in the middle of bodies as often as between them.
constexpr const char* kRate = "512k";

std::string bytes(std::size_t size, int seed) {
    std::string out(size, '\0');
    std::mt19937 random(static_cast<unsigned>(seed));
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

// Version 1 or 2 of the game: 40 small files, a few large ones and an archive of 1 MiB (two
// seconds of a run, so that many kills fall inside it), a sound folder that the release packs
// into "res/sound.zip", the login client, and a file named as the loader itself (which an update
// replaces while that program runs). Version 2 changes some of each kind and adds a file in a
// new folder.
std::map<std::string, std::string> gameFiles(int version) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; ++i) files["data/small" + std::to_string(i) + ".dat"] = "small file " + std::to_string(i);
    for (int i = 0; i < 4; ++i) files["data/large" + std::to_string(i) + ".dat"] = bytes(160 * 1024, i);
    for (int i = 0; i < 4; ++i) files["res/sound/fx" + std::to_string(i) + ".ogg"] = bytes(48 * 1024, 10 + i);
    files["data/archive.pak"] = bytes(1 << 20, 300 + version);
    files["LoginLoader.exe"] = "loader, release " + std::to_string(version);
    if (version >= 2) {
        files["data/small3.dat"] = "small file 3, second release";
        files["data/large1.dat"] = bytes(200 * 1024, 101);
        files["data/large2.dat"] = bytes(120 * 1024, 102);
        files["res/sound/fx2.ogg"] = bytes(64 * 1024, 112);
        files["data/new/extra.dat"] = bytes(96 * 1024, 103);
    }
    return files;
}

bool isTemporaryName(const std::string& relative) {
    const std::string name = fs::path(relative).filename().string();
    return relative.ends_with(".part") || relative.ends_with(".unpack") || name.starts_with(".");
}

class KillHeal : public testing::Test {
protected:
    void SetUp() override {
        if (std::string(LL_DEMO_SIGNING_KEY).empty()) GTEST_SKIP() << "this build trusts no key it can sign with";
        const std::regex local(R"(http://127\.0\.0\.1:(\d+)(/.*))");
        std::smatch match;
        const std::string primaryBase = build_settings::primaryBaseUrl;
        if (!std::regex_match(primaryBase, match, local)) GTEST_SKIP() << "this build's update hosts are elsewhere";
        const int primaryPort = std::stoi(match[1]);
        folder_ = match[2];
        ::setenv("LL_HTTP_VERBOSE", "0", 1);  // the markers' requests
        // First, while this process has one thread.
        const bool privateNetwork = enterPrivateNetwork();
        primary_ = std::make_unique<FakeUpdateHost>(primaryPort);
        ASSERT_NE(primary_->port(), 0) << (privateNetwork ? "cannot serve the build's primary port"
                                                          : "the build's primary port is taken");
        ASSERT_TRUE(loadMd5Library());

        for (int version : {1, 2}) {
            const std::string build = work_.file("build" + std::to_string(version));
            for (const auto& [path, content] : gameFiles(version)) work_.write("build" + std::to_string(version) + "/" + path, content);
            fs::copy_file(LL_RECORDING_PROGRAM, build + "/Login.exe");
            builds_[version] = build;
        }
        // Version 2 is what the hosts serve; version 1 is what an installed game holds.
        ReleaseOptions options;
        options.buildFolder = builds_[2];
        options.releaseFolder = work_.file("www" + folder_);
        fs::create_directories(fs::path(options.releaseFolder).parent_path());
        ::setenv("LL_NGINX_LIMIT_RATE", kRate, 1);
        nginx_ = std::make_unique<NginxHost>(work_.file("www"));
        ::unsetenv("LL_NGINX_LIMIT_RATE");
        if (!nginx_->installed()) GTEST_SKIP() << nginx_->why();
        ASSERT_TRUE(nginx_->running()) << nginx_->why();
        options.baseUrls = {nginx_->baseUrl() + folder_};
        options.packages = {"res/sound"};
        options.installer = LL_RECORDING_PROGRAM;
        options.privateKey = LL_DEMO_SIGNING_KEY;
        options.sequence = 2;
        std::vector<std::string> errors;
        ASSERT_TRUE(makeRelease(options, nullptr, errors)) << (errors.empty() ? "" : errors.front());
        release_ = options.releaseFolder;
        // The primary host only points at nginx, as a publisher's list of hosts does, signed as
        // the release.
        const std::string hosts = nginx_->baseUrl() + folder_ + "\r\n";
        const std::string list = work_.write("hosts/updates.txt", hosts);
        std::string error;
        ASSERT_TRUE(signing::signListFile(list, "updates.txt", 2, std::nullopt, LL_DEMO_SIGNING_KEY, error)) << error;
        primary_->addFile(folder_ + "/updates.txt", hosts);
        primary_->addFile(folder_ + "/updates.txt.sig", readFile(list + ".sig"));
        // The primary's timestamp names its own update list and the release's file list.
        for (const char* file : {"loginFiles.txt", "loginFiles.txt.sig"}) {
            fs::copy_file(release_ + "/" + file, work_.file(std::string("hosts/") + file));
        }
        ASSERT_TRUE(signing::writeTimestamp(work_.file("hosts"), 2, std::time(nullptr) + 3600, LL_DEMO_SIGNING_KEY, error))
            << error;
        primary_->addFile(folder_ + "/timestamp.txt", readFile(work_.file("hosts/timestamp.txt")));
    }

    struct Home {
        TempFolder root;
        std::string game, desktop, cwd;
        Home() {
            game = root.file("data/QVTR/");
            desktop = root.file("Desktop");
            cwd = root.file("cwd");
            fs::create_directories(root.file("data"));  // the program files folder a player has
            fs::create_directories(desktop);
            fs::create_directories(cwd);
        }
    };

    // An installed game of version 1, with the login client's signature as a player has it.
    void install(const Home& home) {
        fs::create_directories(home.game);
        fs::copy(builds_[1], home.game, fs::copy_options::recursive);
        // Signed for version 2's release; the login client is the same program in both.
        fs::copy_file(release_ + "/Login.exe.sig", home.game + "Login.exe.sig");
    }

    // Runs the program in `home`, with tests/e2e/kill_point.c preloaded (idle unless `extra`
    // sets its variables); what it starts records itself in `record` (outside the home).
    ProgramRun run(const Home& home, const std::string& record, std::chrono::milliseconds limit,
                   std::vector<std::string> extra = {}) {
        const std::string tsan = std::string("TSAN_OPTIONS=report_thread_leaks=0 suppressions=") + LL_TSAN_SUPPRESSIONS;
        const std::string lsan = std::string("LSAN_OPTIONS=suppressions=") + LL_LSAN_SUPPRESSIONS;
        // Preloaded before ASan's run-time library, which then must not insist on coming first.
        const std::vector<std::string> environment = {
            "HOME=" + home.root.path(), "XDG_DATA_HOME=" + home.root.file("data"),
            "XDG_CONFIG_HOME=" + home.root.file("config"), "SDL_VIDEODRIVER=offscreen", "LL_HTTP_VERBOSE=0",
            "LL_RECORD_FILE=" + record, "LD_PRELOAD=" + std::string(LL_KILL_POINT), tsan, lsan,
            "ASAN_OPTIONS=verify_asan_link_order=0"};
        extra.insert(extra.end(), environment.begin(), environment.end());
        return runProgram(LL_LOGIN_LOADER, home.cwd, extra, work_.file("program"), limit);
    }

    // The bytes a game file may hold after a kill: those of either release.
    void expectNoTornFile(const Home& home) {
        if (!fs::exists(home.game)) return;
        for (const auto& item : fs::recursive_directory_iterator(home.game)) {
            if (!item.is_regular_file()) continue;
            const std::string relative = fs::relative(item.path(), home.game).generic_string();
            // The program's own files, which hold no release's bytes: the lists and their
            // signatures while they are checked, and what it keeps of the hosts and releases.
            if (isTemporaryName(relative) || relative.starts_with("updates.dat") || relative.starts_with("loginFiles.") ||
                relative == "releases.dat") {
                continue;
            }
            std::set<std::string> allowed;
            for (const auto& [version, build] : builds_) {
                if (fs::exists(build + "/" + relative)) allowed.insert(fileMd5(build + "/" + relative));
            }
            if (fs::exists(release_ + "/" + relative)) allowed.insert(fileMd5(release_ + "/" + relative));
            EXPECT_TRUE(allowed.contains(fileMd5(item.path().string())))
                << relative << " is torn or foreign (" << item.file_size() << " bytes)";
        }
    }

    // What the game folder holds after an update that ended well: the release's files, nothing else.
    void expectHealedGame(const Home& home) {
        std::set<std::string> expected, found;
        for (const auto& item : fs::recursive_directory_iterator(builds_[2])) {
            if (item.is_regular_file()) expected.insert(fs::relative(item.path(), builds_[2]).generic_string());
        }
        expected.insert("Login.exe.sig");
        expected.insert("updates.dat");
        expected.insert("releases.dat");
        expected.insert(std::string(kDigestRecordName));
        for (const auto& item : fs::recursive_directory_iterator(home.game)) {
            if (item.is_regular_file()) found.insert(fs::relative(item.path(), home.game).generic_string());
        }
        EXPECT_EQ(found, expected);
        for (const std::string& relative : expected) {
            if (relative == "updates.dat" || relative == "releases.dat" || relative == kDigestRecordName) continue;
            const std::string source = (relative == "Login.exe.sig" ? release_ : builds_[2]) + "/" + relative;
            EXPECT_EQ(fileMd5(home.game + relative), fileMd5(source)) << relative;
        }
    }

    std::string folder_;
    TempFolder work_;
    std::unique_ptr<FakeUpdateHost> primary_;
    std::unique_ptr<NginxHost> nginx_;
    std::map<int, std::string> builds_;
    std::string release_;
};

// The partial bodies in the game folder and their lengths, by the path of their file.
std::map<std::string, std::uintmax_t> partialBodies(const std::string& game) {
    std::map<std::string, std::uintmax_t> bodies;
    if (!fs::exists(game)) return bodies;
    for (const auto& item : fs::recursive_directory_iterator(game)) {
        const std::string relative = fs::relative(item.path(), game).generic_string();
        if (item.is_regular_file() && relative.ends_with(".part")) {
            bodies[relative.substr(0, relative.size() - 5)] = item.file_size();
        }
    }
    return bodies;
}

// The body bytes of the files nginx served (error pages, such as a 416's, are no file's bytes) on
// connections opened after the one of `marker`, by the file's path below `folder`.
std::map<std::string, std::uint64_t> bytesSentAfter(const std::vector<NginxHost::LogLine>& log, const std::string& marker,
                                                    const std::string& folder) {
    long markerConnection = -1;
    for (const NginxHost::LogLine& line : log) {
        if (line.request.find(marker) != std::string::npos) markerConnection = line.connection;
    }
    EXPECT_NE(markerConnection, -1) << "nginx did not log " << marker;
    std::map<std::string, std::uint64_t> sent;
    for (const NginxHost::LogLine& line : log) {
        if (markerConnection < 0 || line.connection <= markerConnection || line.status >= 300) continue;
        std::string path = line.request.substr(line.request.find(' ') + 1);
        path = path.substr(0, path.find_first_of("? "));
        if (path.starts_with(folder + "/")) sent[path.substr(folder.size() + 1)] += line.bodyBytes;
    }
    return sent;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One kill: at a moment of time, or just before or after one rename or deletion of the program's.
struct Kill {
    bool installing = false;
    std::chrono::milliseconds at{0};  // when `call` is 0
    long call = 0;                    // counted as tests/e2e/kill_point.c counts them
    std::string side;                 // "before" or "after"
    std::string what;                 // the call, for the report
};

TEST_F(KillHeal, EveryKilledUpdateIsHealedByTheNextRun) {
    const char* roundsText = std::getenv("LL_KILL_ROUNDS");
    const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 24;
    const char* seedText = std::getenv("LL_KILL_SEED");
    const unsigned seed = seedText != nullptr ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                                              : std::random_device{}();
    std::cout << "kill-heal: " << rounds << " kills, LL_KILL_SEED=" << seed << std::endl;
    std::mt19937 random(seed);

    // A whole update and a whole installation, with every rename and deletion they make on the
    // player's disk written down: the chosen moments. The update's length spreads the kills at
    // random moments over all of it.
    std::chrono::milliseconds whole{0};
    std::vector<Kill> chosen;
    for (const bool installing : {false, true}) {
        Home home;
        if (!installing) install(home);
        const std::string log = work_.file(installing ? "install.calls" : "update.calls");
        const auto start = std::chrono::steady_clock::now();
        const ProgramRun full = run(home, work_.file("calibration.starts"), kRunLimit, {"LL_KILL_LOG=" + log});
        if (!installing) {
            whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        }
        ASSERT_EQ(full.exitCode, 0) << full.errors;
        ASSERT_EQ(waitForStarts(work_.file("calibration.starts"), installing ? 2 : 1, 10s).size(), installing ? 2u : 1u)
            << full.errors;
        if (!installing) expectHealedGame(home);
        std::istringstream calls(readFile(log));
        long number = 0;
        for (std::string line; std::getline(calls, line);) {
            ++number;
            // Only what changed the home counts; a deletion of nothing is no moment.
            if (line.find("\t0\t" + home.root.path()) == std::string::npos) continue;
            for (const char* side : {"before", "after"}) chosen.push_back({installing, {}, number, side, line});
        }
    }
    ASSERT_FALSE(chosen.empty()) << "the program's renames and deletions were not seen";

    // All the chosen moments when the rounds allow, else half the rounds among them; the rest at
    // random moments.
    std::shuffle(chosen.begin(), chosen.end(), random);
    std::vector<Kill> kills;
    const std::size_t chosenRounds =
        static_cast<std::size_t>(rounds) > chosen.size() ? chosen.size() : static_cast<std::size_t>(rounds) / 2;
    kills.assign(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(chosenRounds));
    while (kills.size() < static_cast<std::size_t>(rounds)) {
        Kill kill;
        kill.installing = random() % 4 == 0;  // one in four hits a first installation
        kill.at = std::chrono::milliseconds(std::uniform_int_distribution<long>(0, whole.count())(random));
        kills.push_back(kill);
    }

    int killed = 0;
    int round = 0;
    int continuedBodies = 0;  // partial bodies the heals continued
    int freshBodies = 0;
    for (const Kill& kill : kills) {
        if (HasFailure()) break;
        Home home;
        if (!kill.installing) install(home);
        const FolderSnapshot before = snapshotFolder(home.root.path());
        const std::string moment = kill.call != 0 ? kill.side + " call " + std::to_string(kill.call) + ": " + kill.what
                                                  : "at " + std::to_string(kill.at.count()) + " ms";
        SCOPED_TRACE("round " + std::to_string(round) + (kill.installing ? ", installing" : ", updating") +
                     ", killed " + moment + " (LL_KILL_SEED=" + std::to_string(seed) + ")");

        const std::string prefix = work_.file("round" + std::to_string(round++));
        const ProgramRun first =
            kill.call != 0 ? run(home, prefix + ".killed.starts", kRunLimit,
                                 {"LL_KILL_AT=" + std::to_string(kill.call) + ":" + kill.side})
                           : run(home, prefix + ".killed.starts", kill.at);
        const bool wasKilled = kill.call != 0 ? first.exitCode == -1 : first.timedOut;
        killed += wasKilled ? 1 : 0;
        expectNoTornFile(home);
        // Every connection of the killed run was opened before the marker's, every one of the
        // heal's after it (the marker's 404 ends its connection: libcurl keeps none it failed on).
        const std::map<std::string, std::uintmax_t> partial = partialBodies(home.game);
        const std::string marker = "/kill-heal-marker-" + std::to_string(round);
        downloadFile(nginx_->baseUrl(), marker, work_.file("marker"), nullptr, nullptr);

        // The installer ends the program as soon as it has started, so it may record late.
        const ProgramRun healed = run(home, prefix + ".healed.starts", kRunLimit);
        ASSERT_EQ(healed.exitCode, 0) << healed.errors;
        const auto starts = waitForStarts(prefix + ".healed.starts", 1, 10s);
        ASSERT_EQ(starts.size(), 1u) << healed.errors;
        const std::vector<std::string>& last = starts.back();
        ASSERT_GE(last.size(), 2u);
        if (kill.installing) {
            EXPECT_EQ(last[1], "arg=" + home.game + "vorlInstall.exe") << healed.errors;
            std::vector<std::string> expected = {"releases.dat", "updates.dat", "vorlInstall.exe", "vorlInstall.exe.sig"};
            EXPECT_EQ(namesIn(home.game), expected);
            EXPECT_EQ(fileMd5(home.game + "vorlInstall.exe"), fileMd5(LL_RECORDING_PROGRAM));
            EXPECT_TRUE(namesIn(home.desktop).empty());
        } else {
            EXPECT_EQ(last[1], "arg=" + home.game + "Login.exe") << healed.errors;
            expectHealedGame(home);
            EXPECT_EQ(namesIn(home.desktop), std::vector<std::string>{"Brivane.desktop"});
        }
        // No file twice, and of a partial body only the rest (one shorter than a note is worth,
        // or one already whole, costs its file once more).
        for (const auto& [path, sent] : bytesSentAfter(nginx_->log(), marker, folder_)) {
            if (path.starts_with("updates.txt") || path.starts_with("loginFiles.txt")) continue;
            std::error_code missing;
            const std::uintmax_t whole = fs::file_size(release_ + "/" + path, missing);
            EXPECT_FALSE(missing) << path << " is not in the release";
            const auto kept = partial.find(path);
            const bool continued = kept != partial.end() && kept->second > 0 && kept->second < whole &&
                                   (whole >= kNotedBodyMinimum || path == "vorlInstall.exe");
            EXPECT_LE(sent, continued ? whole - kept->second : whole)
                << path << ": " << (kept == partial.end() ? 0 : kept->second) << " of " << whole
                << " bytes were left by the kill";
            ++(continued ? continuedBodies : freshBodies);
        }
        // Nothing outside the game folder, the desktop and the program's state in the machine's
        // program data folder changed, not even a hidden file.
        const std::string gamePrefix = fs::relative(home.game, home.root.path()).generic_string() + "/";
        for (const std::string& path : changedPaths(before, snapshotFolder(home.root.path()))) {
            EXPECT_TRUE(path.rfind(gamePrefix, 0) == 0 || path.rfind("Desktop/", 0) == 0 ||
                        path == ".local/" || path.rfind(".local/state/", 0) == 0)
                << path << " changed";
        }
        ipc::MessagingHub group;
        EXPECT_EQ(group.receive(1), "") << "the loader's endpoint is empty once it has ended";
    }
    std::cout << "kill-heal: " << round << " runs (" << chosenRounds << " at chosen moments of " << chosen.size()
              << ", the rest at random ones), " << killed << " of them killed before they ended, " << continuedBodies
              << " partial bodies continued by the heals, " << freshBodies << " files fetched whole, "
              << (HasFailure() ? "a heal failed" : "every heal ended well") << std::endl;
}

}  // namespace

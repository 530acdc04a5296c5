// LoginLoader.exe as a player runs it, through whole update scenarios: a sandbox home with a
// desktop, releases made by the publisher's own library, update hosts on the build's built-in
// addresses (fake hosts that misbehave on demand, and nginx), and a recording stand-in for the
// login client and the installer. Every scenario checks what the player would see afterwards:
// the game folder, the desktop, what was started and how, the exit code, and that nothing else
// in the home changed.
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/build_settings.h"
#include "ipc/messaging_hub.h"
#include "platform/hex.h"
#include "platform/signature_scheme.h"
#include "tests/fixtures/program_sandbox.h"
#include "tests/fixtures/fake_update_host.h"
#include "tests/fixtures/immutable_file.h"
#include "tests/fixtures/nginx_host.h"
#include "tests/fixtures/temp_folder.h"
#include "tools/release.h"
#include "tools/signing.h"
#include "transfer/file_md5.h"
#include "transfer/md5_library.h"
#include "manifest/root_document.h"
#include "manifest/timestamp_document.h"
#include "update/accepted_releases.h"

using namespace std::chrono_literals;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr auto kRunLimit = 30s;
constexpr const char* kLoginBroken = "提示: 游戏损坏！无法启动！";
constexpr const char* kDownloadFailed = "系统错误: 下载遇到问题，请检查网络后重试！";

// The port and folder of a built-in base URL on this machine's loopback; port 0 otherwise.
std::pair<int, std::string> loopbackAddress(const std::string& base) {
    std::smatch match;
    if (!std::regex_match(base, match, std::regex(R"(http://127\.0\.0\.1:(\d+)(/.*))"))) return {0, ""};
    return {std::stoi(match[1]), match[2]};
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
}

std::string md5OfFile(const fs::path& path) { return fileMd5(path.string()); }

std::string sha256OfFile(const fs::path& path) {
    const auto digest = platform::fileSha256(path.string());
    return digest ? platform::encodeHex(*digest) : std::string();
}

// Version `version` of a small game: 40 loose files, a sound folder that the release packs into
// "res/sound.zip", and the login client. Version 2 changes two loose files and one sound, and
// adds a file in a new folder.
std::map<std::string, std::string> gameFiles(int version) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        files[(i % 2 ? "res/ui/icon" : "data/map") + n + (i % 2 ? ".png" : ".dat")] = "content of file " + n;
    }
    for (int i = 0; i < 5; ++i) files["res/sound/fx" + std::to_string(i) + ".ogg"] = "sound " + std::to_string(i);
    if (version >= 2) {
        files["data/map4.dat"] = "map 4, second release";
        files["res/ui/icon7.png"] = "icon 7, second release, longer than before";
        files["res/sound/fx2.ogg"] = "sound 2, second release";
        files["data/extra/new.dat"] = "a file the first release did not have";
    }
    return files;
}

class UpdateScenario : public testing::Test {
protected:
    void SetUp() override {
        const auto [primaryPort, primaryFolder] = loopbackAddress(build_settings::primaryBaseUrl);
        const auto [secondaryPort, secondaryFolder] = loopbackAddress(build_settings::secondaryBaseUrl);
        if (primaryPort == 0 || secondaryPort == 0) GTEST_SKIP() << "this build's update hosts are elsewhere";
        if (std::string(LL_DEMO_SIGNING_KEY).empty()) GTEST_SKIP() << "this build trusts no key it can sign with";
        // First, while this process has one thread.
        const bool privateNetwork = enterPrivateNetwork();
        primary_ = std::make_unique<FakeUpdateHost>(primaryPort);
        secondary_ = std::make_unique<FakeUpdateHost>(secondaryPort);
        ASSERT_TRUE(primary_->port() != 0 && secondary_->port() != 0)
            << (privateNetwork ? "cannot serve the build's host ports"
                               : "the build's host ports are taken and no private network can be made");
        folder_ = primaryFolder;
        ASSERT_EQ(secondaryFolder, folder_) << "the tests serve one folder name on both hosts";
        ASSERT_TRUE(loadMd5Library());

        game_ = home_.becomeHome();
        fs::create_directories(game_);
        fs::create_directories(home_.file("Desktop"));
        fs::create_directories(home_.file("cwd"));
        group_ = std::make_unique<ipc::MessagingHub>();  // sees the endpoints after the program has gone
    }

    // A game build folder with `files` and the recording program as the login client.
    std::string makeBuild(const std::string& name, const std::map<std::string, std::string>& files) {
        const std::string build = work_.file("builds/" + name);
        for (const auto& [path, bytes] : files) writeFile(build + "/" + path, bytes);
        fs::copy_file(LL_RECORDING_PROGRAM, build + "/Login.exe");
        return build;
    }

    // Publishes `build` (packing its sound folder) as the release `name` with `sequence`, with the
    // recording program as the installer; returns the folder a host serves as the base URL's
    // folder.
    std::string publish(const std::string& build, const std::string& name, std::int64_t sequence,
                        const std::function<void(ReleaseOptions&)>& adjust = {}) {
        const std::string www = work_.file("www/" + name);
        fs::create_directories(fs::path(www + folder_).parent_path());
        ReleaseOptions options;
        options.buildFolder = build;
        options.releaseFolder = www + folder_;
        options.baseUrls = {build_settings::primaryBaseUrl, build_settings::secondaryBaseUrl};
        options.packages = {"res/sound"};
        options.installer = LL_RECORDING_PROGRAM;
        options.privateKey = LL_DEMO_SIGNING_KEY;
        options.sequence = sequence;
        options.timestampSequence = sequence;  // so that a later release always has a later one
        if (adjust) adjust(options);
        std::vector<std::string> errors;
        EXPECT_TRUE(makeRelease(options, nullptr, errors)) << (errors.empty() ? "" : errors.front());
        wwwOf_[options.releaseFolder] = www;
        return options.releaseFolder;
    }

    // The standard release of `version`, built and published; remembers its build.
    // `adjust` changes how it is published (keys, roots).
    std::string release(int version, const std::function<void(ReleaseOptions&)>& adjust = {}) {
        const std::string name = "v" + std::to_string(version);
        const std::string build = makeBuild(name, gameFiles(version));
        const std::string folder = publish(build, name, version, adjust);
        buildOf_[folder] = build;
        return folder;
    }

    // Serves `release` from `host`.
    void serve(FakeUpdateHost& host, const std::string& release) { host.serveFolder(wwwOf_.at(release)); }

    // An installed game: the files of `release`'s build, with its login client's signature.
    void install(const std::string& release) {
        const std::string build = buildOf_.at(release);
        fs::copy(build, game_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::copy_file(release + "/Login.exe.sig", game_ + "Login.exe.sig", fs::copy_options::overwrite_existing);
    }

    // Signs the list `release`/`list` as the publisher does, with `key` (default: the demo key).
    void signList(const std::string& release, const std::string& list, std::int64_t sequence,
                  std::optional<std::int64_t> expires = std::nullopt,
                  const std::string& key = LL_DEMO_SIGNING_KEY) {
        std::string error;
        ASSERT_TRUE(signing::signListFile(release + "/" + list, list, sequence, expires, key, error)) << error;
    }

    // The sequence of the release in `release`.
    static std::int64_t sequenceOf(const std::string& release) {
        std::string error;
        return releaseSequence(release, error).value_or(-1);
    }

    // Serves `text` as the update list from `host`, signed as release `sequence` by the demo key,
    // with a timestamp that names it and `release`'s file list: a publisher's primary host that
    // points elsewhere.
    void serveUpdateList(FakeUpdateHost& host, const std::string& text, std::int64_t sequence,
                         const std::string& release) {
        const std::string file = work_.write("signed/updates.txt", text);
        std::string error;
        ASSERT_TRUE(signing::signListFile(file, "updates.txt", sequence, std::nullopt, LL_DEMO_SIGNING_KEY, error))
            << error;
        for (const char* list : {"loginFiles.txt", "loginFiles.txt.sig"}) {
            fs::copy_file(release + "/" + list, work_.file(std::string("signed/") + list),
                          fs::copy_options::overwrite_existing);
        }
        ASSERT_TRUE(signing::writeTimestamp(work_.file("signed"), sequence, std::time(nullptr) + 86400,
                                            LL_DEMO_SIGNING_KEY, error))
            << error;
        for (const char* name : {"updates.txt", "updates.txt.sig", "timestamp.txt"}) {
            host.addFile(folder_ + "/" + name, readFile(work_.file(std::string("signed/") + name)));
        }
    }

    // Rewrites the file list of `release` through `edit`, on its "assets" object; signs it again
    // as the publisher would, unless `resign` is false (an attacker's change).
    void editFileList(const std::string& release,
                      const std::function<void(rapidjson::Value&, rapidjson::Document::AllocatorType&)>& edit,
                      bool resign = true) {
        rapidjson::Document list;
        list.Parse(readFile(release + "/loginFiles.txt").c_str());
        ASSERT_TRUE(list.IsObject() && list.HasMember("assets"));
        edit(list["assets"], list.GetAllocator());
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        list.Accept(writer);
        writeFile(release + "/loginFiles.txt", text.GetString());
        if (!resign) return;
        signList(release, "loginFiles.txt", sequenceOf(release));
        renewTimestamp(release);
    }

    // Writes the timestamp of `release`'s lists again, as the publisher's job does, one sequence on.
    static void renewTimestamp(const std::string& release) {
        const auto old = parseTimestamp(readFile(release + "/timestamp.txt"));
        ASSERT_TRUE(old.has_value());
        std::string error;
        ASSERT_TRUE(signing::writeTimestamp(release, old->sequence + 1, std::time(nullptr) + 86400, LL_DEMO_SIGNING_KEY,
                                            error))
            << error;
    }

    // Replaces a file of `release` (served and listed) with `bytes`.
    void replaceInRelease(const std::string& release, const std::string& path, const std::string& bytes) {
        writeFile(release + "/" + path, bytes);
        editFileList(release, [&](rapidjson::Value& assets, auto& allocator) {
            rapidjson::Value& entry = assets[path.c_str()];
            entry["len"].SetInt64(static_cast<std::int64_t>(bytes.size()));
            entry["md5"].SetString(md5OfFile(release + "/" + path).c_str(), allocator);
            entry["sha256"].SetString(sha256OfFile(release + "/" + path).c_str(), allocator);
        });
    }

    // A new key pair in the work folder; returns the private key's path ("<name>.key").
    std::string newKey(const std::string& name) {
        std::string error;
        EXPECT_TRUE(signing::generateKeyPair(work_.file(name + ".key"), work_.file(name + ".pub"), error)) << error;
        return work_.file(name + ".key");
    }

    static platform::SigningPublicKey publicOf(const std::string& privateKey) {
        std::string error;
        const auto key = signing::publicKeyOf(privateKey, error);
        EXPECT_TRUE(key.has_value()) << error;
        return key.value_or(platform::SigningPublicKey{});
    }

    // Writes `root` as the document "root.<version>.txt" of the release folder `release`, signed
    // by `signers` (private keys).
    static void writeRoot(const std::string& release, const TrustRoot& root, const std::vector<std::string>& signers) {
        std::string error;
        ASSERT_TRUE(signing::writeRootDocument(root, signers, release + "/" + rootDocumentName(root.version), error))
            << error;
    }

    // A root after the build's: version `version`, a year long, the demo key as its root key,
    // and the release keys and timestamp key given (private keys).
    static TrustRoot rootWith(std::int64_t version, const std::vector<std::string>& releaseKeys, std::size_t threshold,
                              const std::string& timestampKey) {
        TrustRoot root;
        root.version = version;
        root.expires = std::time(nullptr) + 365 * 86400;
        root.rootKeys = {publicOf(LL_DEMO_SIGNING_KEY)};
        for (const std::string& key : releaseKeys) root.releaseKeys.push_back(publicOf(key));
        root.releaseThreshold = threshold;
        root.timestampKey = publicOf(timestampKey);
        return root;
    }

    ProgramRun runLoginLoader() {
        homeBefore_ = snapshotFolder(home_.path());
        // Under the sanitizers: the program ends from the window's handlers without joining its
        // worker threads, as it is meant to, and system libraries' findings are not ours.
        const std::string tsan =
            std::string("TSAN_OPTIONS=report_thread_leaks=0 suppressions=") + LL_TSAN_SUPPRESSIONS;
        const std::string lsan = std::string("LSAN_OPTIONS=suppressions=") + LL_LSAN_SUPPRESSIONS;
        return runProgram(LL_LOGIN_LOADER, home_.file("cwd"),
                          {"SDL_VIDEODRIVER=offscreen", "LL_HTTP_VERBOSE=0", "LL_RECORD_FILE=" + record_, tsan, lsan},
                          work_.file("program"), kRunLimit);
    }

    // The request paths (without query) that reached `host` after its first `skip` requests, the
    // two lists, their signatures, the timestamp and the roots left out.
    std::set<std::string> gameFileRequests(const FakeUpdateHost& host, std::size_t skip = 0) const {
        static const std::regex lists(R"((updates|loginFiles)\.txt(\.sigs?)?|timestamp\.txt|root\.[0-9]+\.txt)");
        std::set<std::string> paths;
        const std::vector<std::string> targets = host.targets();
        for (std::size_t i = skip; i < targets.size(); ++i) {
            const std::string path = targets[i].substr(0, targets[i].find('?'));
            const std::string name = path.substr(folder_.size() + 1);
            if (!std::regex_match(name, lists)) paths.insert(name);
        }
        return paths;
    }

    // The first release installed and the second served by the primary host; returns the second.
    std::string installFirstServeSecond() {
        const std::string v1 = release(1);
        const std::string v2 = release(2);
        install(v1);
        serve(*primary_, v2);
        return v2;
    }

    // Runs the program on an installed first release with the second, `v2`, served: the login
    // client starts, the game holds `v2`, and only what changed was fetched.
    void expectUpdatedToTheSecondRelease(const std::string& v2) {
        const ProgramRun run = runLoginLoader();
        expectLoginClientStarted(run);
        expectGameHolds(v2);
        EXPECT_EQ(gameFileRequests(*primary_),
                  (std::set<std::string>{"data/map4.dat", "res/ui/icon7.png", "data/extra/new.dat", "res/sound.zip"}));
    }

    // Every file of `release`'s build, and the login client's signature, byte for byte in the game.
    void expectGameHolds(const std::string& release) {
        const std::string build = buildOf_.at(release);
        for (const auto& item : fs::recursive_directory_iterator(build)) {
            if (!item.is_regular_file()) continue;
            const std::string relative = fs::relative(item.path(), build).string();
            EXPECT_EQ(readFile(game_ + relative), readFile(item.path())) << relative;
        }
        EXPECT_EQ(readFile(game_ + "Login.exe.sig"), readFile(release + "/Login.exe.sig"));
        EXPECT_FALSE(fs::exists(game_ + "res/sound.zip")) << "a package is deleted once unpacked";
        EXPECT_FALSE(fs::exists(game_ + "loginFiles.dat"));
    }

    // Nothing in the home changed but what lies in the game folder or on the desktop, and the
    // state the program keeps in the machine's program data folder (XDG_STATE_HOME).
    void expectOnlyGameAndDesktopChanged() {
        const std::string gamePrefix = fs::relative(game_, home_.path()).string() + "/";
        static const std::set<std::string> state = {"state/", "state/LoginLoader/", "state/LoginLoader/releases.dat"};
        for (const std::string& path : changedPaths(homeBefore_, snapshotFolder(home_.path()))) {
            EXPECT_TRUE(path.rfind(gamePrefix, 0) == 0 || path.rfind("Desktop/", 0) == 0 || state.count(path))
                << path << " changed";
        }
    }

    std::string shortcut() const { return home_.file("Desktop/Brivane.desktop"); }

    // The update ended with the login client started as the program starts it, and the program gone.
    void expectLoginClientStarted(const ProgramRun& run) {
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        const auto starts = waitForStarts(record_, 1, 0ms);
        ASSERT_EQ(starts.size(), 1u) << readFile(record_);
        ASSERT_EQ(starts[0].size(), 3u);
        EXPECT_EQ(starts[0][0], "cwd=" + home_.file("cwd"));
        EXPECT_EQ(starts[0][1], "arg=" + game_ + "Login.exe");
        EXPECT_TRUE(std::regex_match(starts[0][2], std::regex("arg=" + std::to_string(run.pid) + "--?[0-9]+")))
            << starts[0][2];
        EXPECT_NE(readFile(shortcut()).find("Exec=\"" + game_ + "LoginLoader.exe\""), std::string::npos)
            << readFile(shortcut());
        EXPECT_EQ(run.output, "创建成功\n");
        EXPECT_EQ(group_->receive(1), "");
        expectOnlyGameAndDesktopChanged();
    }

    // The installer was started silently into the game folder, and nothing went to the desktop.
    void expectInstallerStarted(const ProgramRun& run) {
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        // The program ends once the installer has started; the installer may record later.
        const auto starts = waitForStarts(record_, 1, 10s);
        ASSERT_EQ(starts.size(), 1u) << readFile(record_) << run.errors;
        EXPECT_EQ(starts[0], (std::vector<std::string>{"cwd=" + game_.substr(0, game_.size() - 1),
                                                       "arg=" + game_ + "vorlInstall.exe", "arg=/SILENT",
                                                       "arg=/VERYSILENT", "arg=/DIR=" + game_}));
        EXPECT_EQ(readFile(game_ + "vorlInstall.exe"), readFile(LL_RECORDING_PROGRAM));
        EXPECT_FALSE(fs::exists(shortcut()));
        expectOnlyGameAndDesktopChanged();
    }

    // The program gave up with the download failure message: nothing started, no shortcut.
    void expectDownloadFailure(const ProgramRun& run) {
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_NE(run.errors.find(kDownloadFailed), std::string::npos) << run.errors;
        EXPECT_TRUE(recordedStarts(record_).empty());
        EXPECT_FALSE(fs::exists(shortcut()));
        expectOnlyGameAndDesktopChanged();
    }

    std::string folder_;  // "/pc-update"
    std::unique_ptr<FakeUpdateHost> primary_, secondary_;
    TempFolder home_;  // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME; the desktop; the program's current folder
    TempFolder work_;  // builds, releases, records: outside the home
    std::string game_;
    std::string record_ = work_.file("starts.txt");
    std::unique_ptr<ipc::MessagingHub> group_;
    FolderSnapshot homeBefore_;
    std::map<std::string, std::string> buildOf_, wwwOf_;
};

TEST_F(UpdateScenario, NotInstalledFetchesAndStartsTheSignedInstaller) {
    const std::string v2 = release(2);
    serve(*primary_, v2);
    fs::remove(game_);

    const ProgramRun run = runLoginLoader();
    expectInstallerStarted(run);
    EXPECT_EQ(gameFileRequests(*primary_), (std::set<std::string>{"vorlInstall.exe", "vorlInstall.exe.sig"}));
}

TEST_F(UpdateScenario, UpToDateGameStartsTheLoginClientWithoutFetchingAFile) {
    const std::string v1 = release(1);
    install(v1);
    serve(*primary_, v1);

    const ProgramRun run = runLoginLoader();
    expectLoginClientStarted(run);
    expectGameHolds(v1);
    EXPECT_TRUE(gameFileRequests(*primary_).empty());
    EXPECT_TRUE(secondary_->targets().empty());
}

TEST_F(UpdateScenario, ChangedFilesAndAChangedPackageAreFetchedAndNothingElse) {
    const std::string v1 = release(1);
    const std::string v2 = release(2);
    install(v1);
    serve(*primary_, v2);

    expectUpdatedToTheSecondRelease(v2);
    // The release's and its timestamp's sequences are kept for the next start, in the game folder
    // and in the machine's program data folder.
    const AcceptedReleases kept{{"loginFiles.txt", 2}, {"timestamp.txt", 2}, {"updates.txt", 2}};
    EXPECT_EQ(parseAcceptedReleases(readFile(game_ + "releases.dat")), kept);
    EXPECT_EQ(parseAcceptedReleases(readFile(home_.file("state/LoginLoader/releases.dat"))), kept);
}

TEST_F(UpdateScenario, ChangesOverFiftyMebibytesFetchTheInstallerInstead) {
    const std::string v1 = release(1);
    install(v1);
    serve(*primary_, v1);
    // One file grew past the limit; only its size in the list decides.
    editFileList(v1, [](rapidjson::Value& assets, auto& allocator) {
        assets["data/map2.dat"]["len"].SetInt64(50 * 1024 * 1024 + 1);
        assets["data/map2.dat"]["md5"].SetString("0123456789abcdef0123456789abcdef", allocator);
    });

    const ProgramRun run = runLoginLoader();
    expectInstallerStarted(run);
    EXPECT_EQ(gameFileRequests(*primary_), (std::set<std::string>{"vorlInstall.exe", "vorlInstall.exe.sig"}));
}

TEST_F(UpdateScenario, PrimaryDownTheSecondaryServesAndIsRemembered) {
    const std::string v1 = release(1);
    const std::string v2 = release(2);
    install(v1);
    primary_->stop();
    serve(*secondary_, v2);

    const ProgramRun run = runLoginLoader();
    expectLoginClientStarted(run);
    expectGameHolds(v2);
    EXPECT_EQ(readFile(game_ + "updates.dat"), std::string(build_settings::secondaryBaseUrl) + "\r\n");
}

TEST_F(UpdateScenario, FirstOfThreeListedHostsDownTheSecondServesEverything) {
    const std::string v1 = release(1);
    const std::string v2 = release(2);
    install(v1);
    NginxHost nginx(wwwOf_.at(v2));
    if (!nginx.installed()) GTEST_SKIP() << nginx.why();
    ASSERT_TRUE(nginx.running()) << nginx.why();
    // Nothing listens on the first host's port in this network.
    const std::string hosts = "http://127.0.0.1:1" + folder_ + "\r\n" + nginx.baseUrl() + folder_ + "\r\n" +
                              build_settings::secondaryBaseUrl + "\r\n";
    serveUpdateList(*primary_, hosts, 2, v2);
    serve(*secondary_, v2);

    const ProgramRun run = runLoginLoader();
    expectLoginClientStarted(run);
    expectGameHolds(v2);
    EXPECT_EQ(readFile(game_ + "updates.dat"), hosts);
    std::set<std::string> fromNginx;
    for (const NginxHost::LogLine& line : nginx.log(6)) {
        EXPECT_EQ(line.status, 200) << line.request;
        fromNginx.insert(line.request.substr(4 + folder_.size() + 1, line.request.find('?') - 5 - folder_.size()));
    }
    EXPECT_EQ(fromNginx, (std::set<std::string>{"loginFiles.txt", "loginFiles.txt.sig", "data/map4.dat", "res/ui/icon7.png",
                                                "data/extra/new.dat", "res/sound.zip"}));
    EXPECT_TRUE(secondary_->targets().empty());
}

TEST_F(UpdateScenario, HostileFileListPathsAreNeitherFetchedNorWritten) {
    const std::string v1 = release(1);
    const std::string v2 = release(2);
    install(v1);
    serve(*primary_, v2);
    const std::vector<std::string> hostile = {"../../escape.dll", "..\\..\\escape2.dll", "a/../../../escape3.dll",
                                              home_.file("absolute.dll"), "c:drive.dll", "\\rooted.dll"};
    editFileList(v2, [&](rapidjson::Value& assets, auto& allocator) {
        for (const std::string& path : hostile) {
            rapidjson::Value entry(rapidjson::kObjectType);
            entry.AddMember("len", 5, allocator);
            entry.AddMember("md5", "0123456789abcdef0123456789abcdef", allocator);
            assets.AddMember(rapidjson::Value(path.c_str(), allocator), entry, allocator);
        }
    });

    expectUpdatedToTheSecondRelease(v2);
}

// An MD5 twin of a changed file (bytes with the listed MD5 whose SHA-256 is not the listed one)
// is fetched, refused as a wrong body, fetched again and refused, and the update ends with the
// download failure: the old file stays, nothing of the twin is left.
TEST_F(UpdateScenario, AnMd5TwinOfAFileIsRefused) {
    const std::string v2 = installFirstServeSecond();
    const std::string twin = "the twin of map 4, with map 4's MD5";
    writeFile(v2 + "/data/map4.dat", twin);
    editFileList(v2, [&](rapidjson::Value& assets, auto& allocator) {
        // What a colliding pair gives: the listed MD5 is the twin's, the SHA-256 the real file's.
        assets["data/map4.dat"]["len"].SetInt64(static_cast<std::int64_t>(twin.size()));
        assets["data/map4.dat"]["md5"].SetString(md5OfFile(v2 + "/data/map4.dat").c_str(), allocator);
        ASSERT_TRUE(assets["data/map4.dat"].HasMember("sha256"));
    });
    const std::string before = readFile(game_ + "data/map4.dat");

    const ProgramRun run = runLoginLoader();
    expectDownloadFailure(run);
    EXPECT_EQ(readFile(game_ + "data/map4.dat"), before);
    for (const auto& item : fs::recursive_directory_iterator(game_)) {
        EXPECT_FALSE(item.path().string().ends_with(".part")) << item.path() << " left behind";
        if (item.is_regular_file()) {
            EXPECT_NE(readFile(item.path()), twin) << item.path();
        }
    }
    const auto targets = primary_->targets();
    EXPECT_GT(std::count_if(targets.begin(), targets.end(),
                            [&](const std::string& t) { return t.rfind(folder_ + "/data/map4.dat", 0) == 0; }),
              1)
        << "a wrong body is fetched again before the update gives up";
}

// A file list as publishers wrote it before "sha256" (none anywhere) updates as it always did.
TEST_F(UpdateScenario, AFileListWithoutSha256StillUpdates) {
    const std::string v2 = installFirstServeSecond();
    std::size_t removed = 0;
    editFileList(v2, [&](rapidjson::Value& assets, auto&) {
        std::vector<rapidjson::Value*> objects{&assets};
        while (!objects.empty()) {
            rapidjson::Value* object = objects.back();
            objects.pop_back();
            removed += object->RemoveMember("sha256") ? 1 : 0;
            for (auto& m : object->GetObject()) {
                if (m.value.IsObject()) objects.push_back(&m.value);
            }
        }
    });
    ASSERT_GT(removed, 40u);

    expectUpdatedToTheSecondRelease(v2);
}

// A signed file list with names Windows reads as another file, or as none, all served: none is
// fetched or written, each is refused with its reason, and the rest of the release comes. Of two
// case twins only the first is fetched, and the next start fetches nothing.
TEST_F(UpdateScenario, NamesWindowsReadDifferentlyAreNotFetchedAndCaseTwinsSettle) {
    const std::string v2 = installFirstServeSecond();
    const std::vector<std::pair<std::string, std::string>> added = {
        {"nul.txt", "device"},       {"res/Com1.dll", "device"}, {"data/a.dat:hidden", "\":\""},
        {"data/dot.", "ends in"},    {"data/blank ", "ends in"},
        {"data/Twin.dat", ""},  // the first spelling is a file like any other
        {"data/twin.DAT", "the same file as data/Twin.dat where letter case does not count"},
    };
    editFileList(v2, [&](rapidjson::Value& assets, auto& allocator) {
        for (const auto& [path, reason] : added) {
            writeFile(v2 + "/" + path, "served as " + path);
            rapidjson::Value entry(rapidjson::kObjectType);
            entry.AddMember("len", static_cast<std::int64_t>(("served as " + path).size()), allocator);
            entry.AddMember("md5", rapidjson::Value(md5OfFile(v2 + "/" + path).c_str(), allocator), allocator);
            assets.AddMember(rapidjson::Value(path.c_str(), allocator), entry, allocator);
        }
    });

    const ProgramRun run = runLoginLoader();
    expectLoginClientStarted(run);
    expectGameHolds(v2);
    EXPECT_EQ(gameFileRequests(*primary_),
              (std::set<std::string>{"data/map4.dat", "res/ui/icon7.png", "data/extra/new.dat", "res/sound.zip",
                                     "data/Twin.dat"}));
    EXPECT_EQ(readFile(game_ + "data/Twin.dat"), "served as data/Twin.dat");
    for (const auto& [path, reason] : added) {
        if (reason.empty()) continue;
        EXPECT_FALSE(fs::exists(game_ + path)) << path;
        EXPECT_NE(run.errors.find("ModuleManifest::genDiff refused path: " + path + ": "), std::string::npos)
            << path << " in:\n" << run.errors;
        EXPECT_NE(run.errors.find(reason), std::string::npos) << path;
    }
    EXPECT_FALSE(fs::exists(game_ + "data/a.dat"));

    // The next start finds everything in place and fetches nothing, the twin included.
    const std::size_t before = primary_->targets().size();
    fs::remove(record_);
    const ProgramRun again = runLoginLoader();
    expectLoginClientStarted(again);
    EXPECT_TRUE(gameFileRequests(*primary_, before).empty());
}

TEST_F(UpdateScenario, AnotherActiveMemberOfTheGroupEndsItBeforeAnything) {
    const std::string v1 = release(1);
    const std::string v2 = release(2);
    install(v1);
    serve(*primary_, v2);
    ASSERT_TRUE(group_->send(3, "{\"pid\":1,\"time\":1}"));  // the game loader is running

    const ProgramRun run = runLoginLoader();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(primary_->targets().empty());
    EXPECT_TRUE(recordedStarts(record_).empty());
    EXPECT_TRUE(changedPaths(homeBefore_, snapshotFolder(home_.path())).empty());
}

struct Member {
    std::string name;
    std::string bytes;
    bool link = false;  // a symbolic link to `bytes`
};

struct HostilePackage {
    const char* what;
    std::vector<Member> members;
};
void PrintTo(const HostilePackage& p, std::ostream* out) { *out << p.what; }

class HostilePackageScenario : public UpdateScenario, public testing::WithParamInterface<HostilePackage> {};

// The release's sound package replaced by an archive with one member that must not land, beside
// a good one; every member is listed with its true size and digest.
TEST_P(HostilePackageScenario, FailsTheUpdateAndWritesNoMember) {
    const std::string v1 = release(1);
    const std::string v2 = release(2);
    install(v1);
    serve(*primary_, v2);
    const std::string archive = v2 + "/res/sound.zip";
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    std::vector<Member> members = GetParam().members;
    members.push_back({"res/sound/fx2.ogg", "sound 2, second release"});
    for (const Member& m : members) {
        zip_source_t* source = zip_source_buffer(zip, m.bytes.data(), m.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(zip, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << m.name;
        if (m.link) {
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
        }
    }
    ASSERT_EQ(zip_close(zip), 0);
    editFileList(v2, [&](rapidjson::Value& assets, auto& allocator) {
        rapidjson::Value& package = assets["res/sound.zip"];
        package["len"].SetInt64(static_cast<std::int64_t>(fs::file_size(archive)));
        package["md5"].SetString(md5OfFile(archive).c_str(), allocator);
        package["sha256"].SetString(sha256OfFile(archive).c_str(), allocator);
        rapidjson::Value content(rapidjson::kObjectType);
        for (const Member& m : members) {
            const std::string scratch = work_.write("member", m.bytes);
            rapidjson::Value entry(rapidjson::kObjectType);
            entry.AddMember("len", static_cast<std::int64_t>(m.bytes.size()), allocator);
            entry.AddMember("md5", rapidjson::Value(md5OfFile(scratch).c_str(), allocator), allocator);
            content.AddMember(rapidjson::Value(m.name.c_str(), allocator), entry, allocator);
        }
        package["content"] = content;
    });

    const ProgramRun run = runLoginLoader();
    expectDownloadFailure(run);
    EXPECT_EQ(readFile(game_ + "res/sound/fx2.ogg"), "sound 2") << "a failed package changes no game file";
    EXPECT_FALSE(fs::exists(game_ + "res/sound.zip"));
}

INSTANTIATE_TEST_SUITE_P(
    Members, HostilePackageScenario,
    testing::Values(HostilePackage{"ParentFolder", {{"res/../../../escape.txt", "out"}}},
                    HostilePackage{"Link", {{"res/sound/fx0.ogg", "../../../../escape.txt", true}}}),
    [](const testing::TestParamInfo<HostilePackage>& info) { return std::string(info.param.what); });

struct GameFileFault {
    const char* what;
    Fault fault;
    bool once;      // the host answers well again after the first request
    bool recovers;  // the update still ends with the login client
};
void PrintTo(const GameFileFault& f, std::ostream* out) { *out << f.what; }

class GameFileFaultScenario : public UpdateScenario, public testing::WithParamInterface<GameFileFault> {};

TEST_P(GameFileFaultScenario, RecoversOrGivesUpWithTheMessage) {
    const std::string v1 = release(1);
    const std::string v2 = release(2);
    install(v1);
    serve(*primary_, v2);
    const std::string faulty = folder_ + "/data/map4.dat";
    primary_->setFault(faulty, GetParam().fault);

    std::thread healer;
    if (GetParam().once) {
        // The program waits half a second before it tries again: time to mend the host.
        healer = std::thread([&] {
            const auto end = std::chrono::steady_clock::now() + kRunLimit;
            while (std::chrono::steady_clock::now() < end) {
                for (const std::string& target : primary_->targets()) {
                    if (target.rfind(faulty + "?", 0) == 0) {
                        primary_->setFault(faulty, Fault::none());
                        return;
                    }
                }
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    const ProgramRun run = runLoginLoader();
    if (healer.joinable()) healer.join();

    if (GetParam().recovers) {
        expectLoginClientStarted(run);
        expectGameHolds(v2);
    } else {
        expectDownloadFailure(run);
        EXPECT_EQ(readFile(game_ + "data/map4.dat"), "content of file 4") << "the old file stays";
        EXPECT_FALSE(fs::exists(game_ + "data/map4.dat.part"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GameFileFaultScenario,
    testing::Values(GameFileFault{"NotFound", Fault::withStatus(404), false, false},
                    GameFileFault{"WrongBodyWith200", Fault::withStatus(200, "not the file at all"), false, false},
                    GameFileFault{"DropMidFile", Fault::dropMidBody(), true, true}),
    [](const testing::TestParamInfo<GameFileFault>& info) { return std::string(info.param.what); });

// A game folder on a small disk: what does not fit is named, in the program's own message,
// instead of being fetched again and again. A body that nobody gave a size for and that outgrows
// the disk is the host's fault, and ends as a wrong body does.
enum class SmallDisk { NewFileDoesNotFit, FitsOnlyOnceTheOldCopyIsGone, BodyWithoutLengthOutgrowsTheDisk,
                       EndlessBodyWithoutAnyLength, InstallerLargerThanTheDisk };

struct DiskScenarioCase {
    const char* what;
    SmallDisk kind;
    int mostRequests;             // of the file that does not fit
    std::uint64_t neededAtLeast;  // what the message names, in bytes
    bool hostsFault = false;      // the download failure instead of the disk-space message
};
void PrintTo(const DiskScenarioCase& c, std::ostream* out) { *out << c.what; }

constexpr std::uint64_t kMiB = 1024 * 1024;

class DiskSpaceScenario : public UpdateScenario, public testing::WithParamInterface<DiskScenarioCase> {
protected:
    void TearDown() override {
        if (mounted_) unmountFileSystem(game_);
    }

    // Puts the game folder on a disk with `room` bytes more than `installed` takes, then installs
    // it there (nothing for an empty `installed`).
    void installOnSmallDisk(const std::string& installed, std::uint64_t room) {
        std::uint64_t size = 0;
        if (!installed.empty()) {
            for (const auto& item : fs::recursive_directory_iterator(buildOf_.at(installed))) {
                if (item.is_regular_file()) size += (item.file_size() + 4095) / 4096 * 4096 + 4096;
            }
        }
        mounted_ = mountSmallFileSystem(game_, size + room);
        if (!mounted_) GTEST_SKIP() << "no small file system can be mounted here";
        if (!installed.empty()) install(installed);
    }

    // Sets the scene; returns the file that does not fit.
    std::string prepare(SmallDisk kind) {
        switch (kind) {
            case SmallDisk::NewFileDoesNotFit: {
                const std::string v1 = release(1);
                auto files = gameFiles(2);
                files["data/huge.dat"] = std::string(4 * kMiB, 'h');
                const std::string v2 = publish(makeBuild("v2", files), "v2", 2);
                installOnSmallDisk(v1, 1 * kMiB);
                serve(*primary_, v2);
                return "data/huge.dat";
            }
            case SmallDisk::FitsOnlyOnceTheOldCopyIsGone: {
                auto files = gameFiles(1);
                files["data/big.dat"] = std::string(3 * kMiB, 'a');
                const std::string v1 = publish(makeBuild("v1", files), "v1", 1);
                buildOf_[v1] = work_.file("builds/v1");
                files["data/big.dat"] = std::string(3 * kMiB, 'b');
                const std::string v2 = publish(makeBuild("v2", files), "v2", 2);
                installOnSmallDisk(v1, 2 * kMiB);
                serve(*primary_, v2);
                return "data/big.dat";
            }
            case SmallDisk::BodyWithoutLengthOutgrowsTheDisk: {
                const std::string v1 = release(1);
                const std::string v2 = release(2);
                editFileList(v2, [](rapidjson::Value& assets, auto&) { assets["data/map4.dat"].RemoveMember("len"); });
                primary_->addFile(folder_ + "/data/map4.dat", std::string(8 * kMiB, 'm'));
                installOnSmallDisk(v1, 1 * kMiB);
                serve(*primary_, v2);
                return "data/map4.dat";
            }
            case SmallDisk::EndlessBodyWithoutAnyLength: {
                // No "len" in the list and no length from the host: the body just goes on.
                const std::string v1 = release(1);
                const std::string v2 = release(2);
                editFileList(v2, [](rapidjson::Value& assets, auto&) { assets["data/map4.dat"].RemoveMember("len"); });
                primary_->addFile(folder_ + "/data/map4.dat", std::string(8 * kMiB, 'm'));
                primary_->setFault(folder_ + "/data/map4.dat", Fault::chunked());
                installOnSmallDisk(v1, 1 * kMiB);
                serve(*primary_, v2);
                return "data/map4.dat";
            }
            case SmallDisk::InstallerLargerThanTheDisk: {
                const std::string v2 = release(2);
                primary_->addFile(folder_ + "/vorlInstall.exe", std::string(8 * kMiB, 'i'));
                installOnSmallDisk("", 1 * kMiB);
                serve(*primary_, v2);
                return "vorlInstall.exe";
            }
        }
        return {};
    }

    bool mounted_ = false;
};

TEST_P(DiskSpaceScenario, IsNamedAndNothingIsFetchedAgainAndAgain) {
    const std::string watched = prepare(GetParam().kind);
    if (IsSkipped() || HasFatalFailure()) return;
    const ProgramRun run = runLoginLoader();

    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::smatch match;
    const std::regex message("提示: 磁盘空间不足！更新需要 ([0-9.]+) (KB|MB) 可用空间，目前只有 [0-9.]+ (KB|MB)。请清理磁盘后重试！");
    if (GetParam().hostsFault) {
        EXPECT_NE(run.errors.find(kDownloadFailed), std::string::npos) << run.errors;
        EXPECT_FALSE(std::regex_search(run.errors, match, message)) << run.errors;
    } else {
        ASSERT_TRUE(std::regex_search(run.errors, match, message)) << run.errors;
        const double unit = match[2] == "MB" ? 1024.0 * 1024.0 : 1024.0;
        EXPECT_GE(std::stod(match[1]) * unit, static_cast<double>(GetParam().neededAtLeast)) << match[0];
    }
    int requests = 0;
    for (const std::string& target : primary_->targets()) requests += target.rfind(folder_ + "/" + watched + "?", 0) == 0;
    EXPECT_LE(requests, GetParam().mostRequests) << watched;
    EXPECT_TRUE(recordedStarts(record_).empty());
    EXPECT_FALSE(fs::exists(shortcut()));
    for (const auto& item : fs::recursive_directory_iterator(game_)) {
        EXPECT_FALSE(item.path().string().ends_with(".part")) << item.path() << " left behind";
    }
    expectOnlyGameAndDesktopChanged();
}

// A lasting failure is tried this many times, as the download phase does for each.
constexpr int kLastingFailureAttempts = 3;

INSTANTIATE_TEST_SUITE_P(
    SmallDisk, DiskSpaceScenario,
    testing::Values(DiskScenarioCase{"NewFileDoesNotFit", SmallDisk::NewFileDoesNotFit, 0, 4 * kMiB},
                    DiskScenarioCase{"FitsOnlyOnceTheOldCopyIsGone", SmallDisk::FitsOnlyOnceTheOldCopyIsGone, 0, 3 * kMiB},
                    // The host announces the length: a real want of room, which the message names.
                    DiskScenarioCase{"BodyWithoutLengthOutgrowsTheDisk", SmallDisk::BodyWithoutLengthOutgrowsTheDisk,
                                     kLastingFailureAttempts, 8 * kMiB},
                    DiskScenarioCase{"EndlessBodyWithoutAnyLength", SmallDisk::EndlessBodyWithoutAnyLength,
                                     kLastingFailureAttempts, 0, true},
                    DiskScenarioCase{"InstallerLargerThanTheDisk", SmallDisk::InstallerLargerThanTheDisk,
                                     kLastingFailureAttempts, 1}),
    [](const testing::TestParamInfo<DiskScenarioCase>& info) { return std::string(info.param.what); });

// A game folder that may not be written where the update writes: named for what it is after the
// lasting failure's tries, the file as it was, nothing left beside it, nothing started. (A game
// folder wholly on a read-only disk cannot even keep the lists: the game starts as it is, as when
// no host serves them.)
enum class Unwritable { FolderOnAReadOnlyDisk, UnchangeableFile };

struct UnwritableCase {
    const char* what;
    Unwritable kind;
};
void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.what; }

constexpr const char* kNotWritable = "提示: 游戏文件夹无法写入！请确认游戏文件夹及其中的文件不是只读的，然后重试！";

class NotWritableScenario : public UpdateScenario, public testing::WithParamInterface<UnwritableCase> {
protected:
    void TearDown() override {
        if (!mounted_.empty()) unmountFileSystem(mounted_);
        if (immutable_) setImmutable(game_ + kChanged, false);
    }

    // Makes the game folder refuse the changed file as `kind` says (a read-only mount of the folder
    // that holds it and a new folder, or the file made immutable); false when this system does
    // not let it.
    bool refuse(Unwritable kind) {
        switch (kind) {
            case Unwritable::FolderOnAReadOnlyDisk: mounted_ = game_ + "data"; break;
            case Unwritable::UnchangeableFile:
                immutable_ = setImmutable(game_ + kChanged, true);
                return immutable_;
        }
        if (mountReadOnly(mounted_)) return true;
        mounted_.clear();
        return false;
    }

    static constexpr const char* kChanged = "data/map4.dat";  // changed by release 2
    std::string mounted_;
    bool immutable_ = false;
};

TEST_P(NotWritableScenario, IsNamedAndTheFileStaysAsItWas) {
    const std::string v1 = release(1);
    const std::string v2 = release(2);
    install(v1);
    serve(*primary_, v2);
    struct stat before {};
    ASSERT_EQ(::stat((game_ + kChanged).c_str(), &before), 0);
    if (!refuse(GetParam().kind)) GTEST_SKIP() << "this system does not let the game folder be made unwritable";

    const ProgramRun run = runLoginLoader();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.errors.find(kNotWritable), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find(kDownloadFailed), std::string::npos) << run.errors;
    EXPECT_TRUE(recordedStarts(record_).empty());
    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_EQ(readFile(game_ + kChanged), "content of file 4") << "the file stays as it was";
    struct stat after {};
    ASSERT_EQ(::stat((game_ + kChanged).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    int requests = 0;
    for (const std::string& target : primary_->targets()) requests += target.rfind(folder_ + "/" + kChanged + "?", 0) == 0;
    EXPECT_LE(requests, kLastingFailureAttempts);
    for (const auto& item : fs::recursive_directory_iterator(game_)) {
        EXPECT_FALSE(item.path().string().ends_with(".part")) << item.path() << " left behind";
    }
    expectOnlyGameAndDesktopChanged();
}

INSTANTIATE_TEST_SUITE_P(
    GameFolder, NotWritableScenario,
    testing::Values(UnwritableCase{"FolderOnAReadOnlyDisk", Unwritable::FolderOnAReadOnlyDisk},
                    UnwritableCase{"UnchangeableFile", Unwritable::UnchangeableFile}),
    [](const testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.what); });

// How the login client in the release lost its trusted signature.
enum class Unsigned { NoSignature, ChangedAfterSigning, ForeignKey };

class UntrustedLoginClientScenario : public UpdateScenario, public testing::WithParamInterface<Unsigned> {};

TEST_P(UntrustedLoginClientScenario, IsRefusedWithTheMessage) {
    const std::string v1 = release(1);
    install(v1);
    serve(*primary_, v1);
    switch (GetParam()) {
        case Unsigned::NoSignature:
            fs::remove(game_ + "Login.exe.sig");
            fs::remove(v1 + "/Login.exe.sig");
            editFileList(v1, [](rapidjson::Value& assets, auto&) { assets.RemoveMember("Login.exe.sig"); });
            break;
        case Unsigned::ChangedAfterSigning:
            replaceInRelease(v1, "Login.exe", readFile(LL_RECORDING_PROGRAM) + "appended");
            break;
        case Unsigned::ForeignKey: {
            std::string error;
            ASSERT_TRUE(signing::generateKeyPair(work_.file("other.key"), work_.file("other.pub"), error)) << error;
            ASSERT_TRUE(signing::signFile(v1 + "/Login.exe", work_.file("other.key"), error)) << error;
            replaceInRelease(v1, "Login.exe.sig", readFile(v1 + "/Login.exe.sig"));
            break;
        }
    }

    const ProgramRun run = runLoginLoader();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.errors.find(kLoginBroken), std::string::npos) << run.errors;
    EXPECT_TRUE(recordedStarts(record_).empty()) << readFile(record_);
    EXPECT_EQ(group_->receive(1), "");
    expectOnlyGameAndDesktopChanged();
}

const char* nameOf(Unsigned how) {
    switch (how) {
        case Unsigned::NoSignature: return "NoSignature";
        case Unsigned::ChangedAfterSigning: return "ChangedAfterSigning";
        case Unsigned::ForeignKey: return "ForeignKey";
    }
    return "";
}
void PrintTo(Unsigned how, std::ostream* out) { *out << nameOf(how); }
std::string unsignedName(const testing::TestParamInfo<Unsigned>& info) { return nameOf(info.param); }

INSTANTIATE_TEST_SUITE_P(Signatures, UntrustedLoginClientScenario,
                         testing::Values(Unsigned::NoSignature, Unsigned::ChangedAfterSigning, Unsigned::ForeignKey),
                         unsignedName);

// A thief of the release key (here also the timestamp key) signs a release with the last sequence
// there is, and the player takes it; every honest release after it would be older. The publisher
// publishes root 2, which replaces both keys: the player forgets the thief's sequences and
// updates to the next release, signed by the new keys, and keeps its sequences. A reinstall walks
// the roots from the build's again, but forgets nothing a second time: an older release signed by
// the new keys is still refused.
TEST_F(UpdateScenario, AStolenKeysLastSequenceIsForgottenOnceTheRootReplacesTheKey) {
    const std::string v1 = release(1);
    install(v1);
    const std::string stolen = publish(buildOf_.at(v1), "stolen", INT64_MAX, [](ReleaseOptions& o) {
        o.timestampSequence = INT64_MAX;
    });
    wwwOf_[stolen] = work_.file("www/stolen");
    serve(*primary_, stolen);
    expectLoginClientStarted(runLoginLoader());
    EXPECT_EQ(readAcceptedReleases().releases.at("loginFiles.txt"), INT64_MAX);
    fs::remove(record_);

    const std::string releaseKey = newKey("release2"), timestampKey = newKey("timestamp2");
    const std::string v2 = release(2, [&](ReleaseOptions& o) {
        o.releaseKey = releaseKey;
        o.timestampKey = timestampKey;
    });
    writeRoot(v2, rootWith(2, {releaseKey}, 1, timestampKey), {LL_DEMO_SIGNING_KEY});
    serve(*primary_, v2);
    const ProgramRun run = runLoginLoader();
    expectLoginClientStarted(run);
    expectGameHolds(v2);
    const AcceptedReleases kept{{"loginFiles.txt", 2}, {"root", 2}, {"timestamp.txt", 2}, {"updates.txt", 2}};
    EXPECT_EQ(parseAcceptedReleases(readFile(game_ + "releases.dat")), kept);
    EXPECT_EQ(parseAcceptedReleases(readFile(home_.file("state/LoginLoader/releases.dat"))), kept);
    EXPECT_EQ(parseRootDocument(readFile(game_ + "root.dat")).value_or(RootDocument{}).root.version, 2);
    fs::remove(record_);

    const std::string older = publish(buildOf_.at(v1), "older", 1, [&](ReleaseOptions& o) {
        o.releaseKey = releaseKey;
        o.timestampKey = timestampKey;
    });
    wwwOf_[older] = work_.file("www/older");
    fs::copy_file(v2 + "/root.2.txt", older + "/root.2.txt");
    fs::remove_all(game_);
    install(v2);
    serve(*primary_, older);
    const ProgramRun again = runLoginLoader();
    expectLoginClientStarted(again);
    expectGameHolds(v2);
    EXPECT_NE(again.errors.find("fetchList: timestamp.txt from " + std::string(build_settings::primaryBaseUrl) +
                                " is not taken: an older timestamp than one already taken (timestamp 1, "
                                "taken before: 2)"),
              std::string::npos)
        << again.errors;
}

// Root 3 asks for two release keys: the release signed by both (".sigs" beside ".sig") is taken,
// and root 3 is kept for the next start. Root 2 on the way has expired, which only the newest
// root may not.
TEST_F(UpdateScenario, AReleaseSignedByTheThresholdOfTwoKeysIsTakenThroughAnExpiredRoot) {
    const std::string v1 = release(1);
    install(v1);
    const std::string second = newKey("release2");
    const std::string v2 = release(2, [&](ReleaseOptions& o) { o.moreReleaseKeys = {second}; });
    TrustRoot expired = rootWith(2, {LL_DEMO_SIGNING_KEY}, 1, LL_DEMO_SIGNING_KEY);
    expired.expires = 1577836800;  // 2020-01-01
    writeRoot(v2, expired, {LL_DEMO_SIGNING_KEY});
    writeRoot(v2, rootWith(3, {LL_DEMO_SIGNING_KEY, second}, 2, LL_DEMO_SIGNING_KEY), {LL_DEMO_SIGNING_KEY});
    serve(*primary_, v2);
    const ProgramRun run = runLoginLoader();
    expectLoginClientStarted(run);
    expectGameHolds(v2);
    EXPECT_EQ(parseAcceptedReleases(readFile(game_ + "releases.dat")).value_or(AcceptedReleases{}).at("root"), 3);
}

// What an attacker between the hosts and the player, who has no trusted key, serves instead of
// the release.
enum class ListAttack {
    ChangedFileList,         // one game file swapped for the attacker's, listed with its size and MD5
    ChangedUpdateList,       // the update list names the attacker's host
    ForeignKey,              // the changed file list, signed with the attacker's own key
    OlderReleaseReplayed,    // the whole previous release, after the player took the current one
    OlderFileListReplayed,   // the previous release's file list and signature in the current release
    ExpiredList,             // the file list, signed with an expiry that has passed
    MissingSignature,        // the file list without its signature
    SignatureOfAnotherList,  // the update list's genuine signature served as the file list's
    RevokedReleaseKey,       // signed by the release key that root 2 no longer names
    ThresholdNotMet,         // signed by one of the two release keys root 2 requires
    RootForgedByStrangers,   // a root 2 signed by its own new keys only, not by the build's root key
    RootRolledBack,          // after root 3 and a reinstall, a host that serves only up to root 2
    RootWithGap,             // "root.2.txt" holding a root of version 3
    NewestRootExpired,       // root 2, validly signed, expired
    LapsedTimestamp,         // the timestamp, validly signed, expired
    ListsUnlikeTheTimestamp, // the previous release's timestamp with the current lists
    ReplayAfterReinstall,    // the previous release again, after the game folder was deleted and reinstalled
};

struct ListAttackCase {
    ListAttack attack;
    const char* name;
    const char* list;    // the list the program refuses
    const char* reason;  // as its debug line says
};
void PrintTo(const ListAttackCase& c, std::ostream* out) { *out << c.name; }

class ListAttackScenario : public UpdateScenario, public testing::WithParamInterface<ListAttackCase> {
protected:
    // The attacker's version of the file list of `release`: data/map4.dat replaced by its own code,
    // listed with that code's size and MD5.
    void swapInAttackersFile(const std::string& release) {
        const std::string code = "the attacker's code";
        writeFile(release + "/data/map4.dat", code);
        editFileList(
            release,
            [&](rapidjson::Value& assets, auto& allocator) {
                assets["data/map4.dat"]["len"].SetInt64(static_cast<std::int64_t>(code.size()));
                assets["data/map4.dat"]["md5"].SetString(md5OfFile(release + "/data/map4.dat").c_str(), allocator);
                assets["data/map4.dat"]["sha256"].SetString(sha256OfFile(release + "/data/map4.dat").c_str(),
                                                            allocator);
            },
            false);
    }
};

// Each attack fails: the list is refused with its reason, no game file is asked for from any host,
// the game folder keeps every file it had, and the game starts as it is, as it does when no host
// serves a file list.
TEST_P(ListAttackScenario, IsRefusedWithNothingFetchedOrWritten) {
    const std::string v1 = release(1);
    const std::string v2 = release(2);
    install(v1);
    serve(*primary_, v2);
    std::string holds = v1;  // the release the game folder holds when the attack comes
    FakeUpdateHost attacker;
    ASSERT_NE(attacker.port(), 0);
    attacker.serveFolder(wwwOf_.at(v2));

    const auto takeTheCurrentReleaseFirst = [&] {
        const ProgramRun run = runLoginLoader();
        expectLoginClientStarted(run);
        expectGameHolds(v2);
        holds = v2;
        fs::remove(record_);
    };
    switch (GetParam().attack) {
        case ListAttack::ChangedFileList:
            swapInAttackersFile(v2);
            break;
        case ListAttack::ChangedUpdateList:
            writeFile(v2 + "/updates.txt", attacker.baseUrl() + folder_ + "\r\n");
            break;
        case ListAttack::ForeignKey: {
            std::string error;
            ASSERT_TRUE(signing::generateKeyPair(work_.file("other.key"), work_.file("other.pub"), error)) << error;
            swapInAttackersFile(v2);
            signList(v2, "loginFiles.txt", 3, std::nullopt, work_.file("other.key"));
            break;
        }
        case ListAttack::OlderReleaseReplayed:
            takeTheCurrentReleaseFirst();
            serve(*primary_, v1);
            break;
        case ListAttack::OlderFileListReplayed:
            takeTheCurrentReleaseFirst();
            for (const char* file : {"/loginFiles.txt", "/loginFiles.txt.sig"}) {
                fs::copy_file(v1 + file, v2 + file, fs::copy_options::overwrite_existing);
            }
            break;
        case ListAttack::ExpiredList:
            signList(v2, "loginFiles.txt", 2, 1577836800);  // 2020-01-01
            break;
        case ListAttack::MissingSignature:
            fs::remove(v2 + "/loginFiles.txt.sig");
            break;
        case ListAttack::SignatureOfAnotherList:
            fs::copy_file(v2 + "/updates.txt.sig", v2 + "/loginFiles.txt.sig", fs::copy_options::overwrite_existing);
            break;
        case ListAttack::RevokedReleaseKey:
            writeRoot(v2, rootWith(2, {newKey("release2")}, 1, LL_DEMO_SIGNING_KEY), {LL_DEMO_SIGNING_KEY});
            break;
        case ListAttack::ThresholdNotMet:
            writeRoot(v2, rootWith(2, {LL_DEMO_SIGNING_KEY, newKey("release2")}, 2, LL_DEMO_SIGNING_KEY),
                      {LL_DEMO_SIGNING_KEY});
            break;
        case ListAttack::RootForgedByStrangers: {
            const std::string stranger = newKey("stranger");
            TrustRoot forged = rootWith(2, {stranger}, 1, stranger);
            forged.rootKeys = {publicOf(stranger)};
            writeRoot(v2, forged, {stranger});
            break;
        }
        case ListAttack::RootRolledBack:
            writeRoot(v2, rootWith(2, {LL_DEMO_SIGNING_KEY}, 1, LL_DEMO_SIGNING_KEY), {LL_DEMO_SIGNING_KEY});
            writeRoot(v2, rootWith(3, {LL_DEMO_SIGNING_KEY}, 1, LL_DEMO_SIGNING_KEY), {LL_DEMO_SIGNING_KEY});
            takeTheCurrentReleaseFirst();
            // An uninstall and install, then a host whose roots stop at 2.
            fs::remove_all(game_);
            install(v2);
            fs::remove(v2 + "/root.3.txt");
            break;
        case ListAttack::RootWithGap:
            writeRoot(v2, rootWith(3, {LL_DEMO_SIGNING_KEY}, 1, LL_DEMO_SIGNING_KEY), {LL_DEMO_SIGNING_KEY});
            fs::rename(v2 + "/root.3.txt", v2 + "/root.2.txt");
            break;
        case ListAttack::NewestRootExpired: {
            TrustRoot expired = rootWith(2, {LL_DEMO_SIGNING_KEY}, 1, LL_DEMO_SIGNING_KEY);
            expired.expires = 1577836800;  // 2020-01-01
            writeRoot(v2, expired, {LL_DEMO_SIGNING_KEY});
            break;
        }
        case ListAttack::LapsedTimestamp: {
            std::string error;
            ASSERT_TRUE(signing::writeTimestamp(v2, 3, 1577836800, LL_DEMO_SIGNING_KEY, error)) << error;
            break;
        }
        case ListAttack::ListsUnlikeTheTimestamp:
            fs::copy_file(v1 + "/timestamp.txt", v2 + "/timestamp.txt", fs::copy_options::overwrite_existing);
            break;
        case ListAttack::ReplayAfterReinstall:
            // The player reinstalls the current release; the attacker then serves the one before.
            takeTheCurrentReleaseFirst();
            fs::remove_all(game_);
            install(v2);
            serve(*primary_, v1);
            break;
    }
    const std::size_t primarySeen = primary_->targets().size();
    const std::size_t secondarySeen = secondary_->targets().size();
    const FolderSnapshot gameBefore = snapshotFolder(game_);

    const ProgramRun run = runLoginLoader();
    expectLoginClientStarted(run);
    expectGameHolds(holds);
    EXPECT_TRUE(gameFileRequests(*primary_, primarySeen).empty());
    EXPECT_TRUE(gameFileRequests(*secondary_, secondarySeen).empty());
    EXPECT_TRUE(attacker.targets().empty());
    for (const std::string& path : changedPaths(gameBefore, snapshotFolder(game_))) {
        // The program's state only: a valid new root is taken even when the lists are not.
        EXPECT_TRUE(path == "updates.dat" || path == "releases.dat" || path == "root.dat") << path << " changed";
    }
    const std::string line = std::string("fetchList: ") + GetParam().list + " from " +
                             build_settings::primaryBaseUrl + " is not taken: " + GetParam().reason;
    EXPECT_NE(run.errors.find(line), std::string::npos) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, ListAttackScenario,
    testing::Values(
        ListAttackCase{ListAttack::ChangedFileList, "ChangedFileList", "loginFiles.txt",
                       "the signature does not match the list"},
        ListAttackCase{ListAttack::ChangedUpdateList, "ChangedUpdateList", "updates.txt",
                       "the signature does not match the list"},
        ListAttackCase{ListAttack::ForeignKey, "ForeignKey", "loginFiles.txt",
                       "signed by a key this build does not trust"},
        ListAttackCase{ListAttack::OlderReleaseReplayed, "OlderReleaseReplayed", "timestamp.txt",
                       "an older timestamp than one already taken (timestamp 1, taken before: 2)"},
        ListAttackCase{ListAttack::OlderFileListReplayed, "OlderFileListReplayed", "loginFiles.txt",
                       "an older release than one already taken (release 1, taken before: 2)"},
        ListAttackCase{ListAttack::ExpiredList, "ExpiredList", "loginFiles.txt", "the signature has expired"},
        ListAttackCase{ListAttack::MissingSignature, "MissingSignature", "loginFiles.txt", "no signature served"},
        ListAttackCase{ListAttack::SignatureOfAnotherList, "SignatureOfAnotherList", "loginFiles.txt",
                       "the signature does not match the list"},
        ListAttackCase{ListAttack::RevokedReleaseKey, "RevokedReleaseKey", "updates.txt",
                       "signed by a key this build does not trust"},
        ListAttackCase{ListAttack::ThresholdNotMet, "ThresholdNotMet", "updates.txt",
                       "signed by fewer release keys than the root requires"},
        ListAttackCase{ListAttack::RootForgedByStrangers, "RootForgedByStrangers", "root.2.txt",
                       "not signed by enough root keys of the root it replaces"},
        ListAttackCase{ListAttack::RootRolledBack, "RootRolledBack", "root.2.txt",
                       "the root was rolled back (version 2, taken before: 3)"},
        ListAttackCase{ListAttack::RootWithGap, "RootWithGap", "root.2.txt", "not the next root version"},
        ListAttackCase{ListAttack::NewestRootExpired, "NewestRootExpired", "root.2.txt", "the newest root has expired"},
        ListAttackCase{ListAttack::LapsedTimestamp, "LapsedTimestamp", "timestamp.txt", "the timestamp has expired"},
        ListAttackCase{ListAttack::ListsUnlikeTheTimestamp, "ListsUnlikeTheTimestamp", "updates.txt",
                       "not the list the timestamp names"},
        ListAttackCase{ListAttack::ReplayAfterReinstall, "ReplayAfterReinstall", "timestamp.txt",
                       "an older timestamp than one already taken (timestamp 1, taken before: 2)"}),
    [](const testing::TestParamInfo<ListAttackCase>& info) { return std::string(info.param.name); });

}  // namespace

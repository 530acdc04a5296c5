#include "tools/release.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "manifest/list_gzip.h"
#include "manifest/list_signature.h"
#include "manifest/manifest_diff.h"
#include "manifest/module_manifest.h"
#include "manifest/root_document.h"
#include "manifest/timestamp_document.h"
#include "manifest/update_list.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/hex.h"
#include "platform/signature_scheme.h"
#include "shell/window_messages.h"
#include "tests/fixtures/pe_image.h"
#include "tests/fixtures/random_bytes.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/update/update_harness.h"
#include "tools/authenticode.h"
#include "tools/signing.h"
#include "transfer/file_md5.h"
#include "transfer/gzip_stream.h"
#include "transfer/file_patch.h"
#include "transfer/md5_library.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::readFile;
using testing_support::randomBytes;
using testing_support::TempFolder;
using testing_support::UpdateHarness;

std::set<std::string> keysOf(const auto& map) {
    std::set<std::string> keys;
    for (const auto& [key, value] : map) keys.insert(key);
    return keys;
}

std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename());
    return names;
}

ReleaseOptions optionsFor(const std::string& build, const std::string& release) {
    ReleaseOptions options;
    options.buildFolder = build;
    options.releaseFolder = release;
    options.baseUrls = {"http://a.example/pc-update", "http://b.example/pc-update"};
    options.privateKey = LL_DEMO_SIGNING_KEY;
    options.sequence = 1;
    return options;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

class Publish : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(loadMd5Library()); }
};

TEST_F(Publish, TheFileListReadsBackAsTheBuildFolder) {
    TempFolder home;
    const std::string game = home.becomeHome();
    home.write("data/QVTR/Login.exe", "login client");
    home.write("data/QVTR/bin/x.dll", std::string(3 << 20, 'x') + "end");
    home.write("data/QVTR/empty.dat", "");
    home.write("data/QVTR/数据/说明.txt", "utf-8 name");
    home.write("data/QVTR/res/ui/a.png", "image a");
    home.write("data/QVTR/res/ui/deep/b.png", "image b");
    fs::create_symlink("../Login.exe", game + "bin/same.exe");  // stays inside: followed
    home.write("installer.exe", "installer");
    fs::create_directory(home.file("site"));

    ReleaseOptions options = optionsFor(game, home.file("site/pc-update"));
    options.packages = {"res/ui/"};
    options.installer = home.file("installer.exe");
    options.threads = 3;
    ReleaseProgress progress;
    std::vector<std::string> errors;
    ASSERT_TRUE(makeRelease(options, &progress, errors)) << joined(errors);
    EXPECT_EQ(progress.filesDone, 7u);
    EXPECT_EQ(progress.bytesDone, progress.bytesTotal);
    const std::string release = home.file("site/pc-update/");

    ModuleManifest manifest(release + "loginFiles.txt");
    EXPECT_EQ(keysOf(manifest.assets),
              (std::set<std::string>{"Login.exe", "Login.exe.sig", "bin/same.exe", "bin/x.dll",
                                     "empty.dat", "数据/说明.txt", "res/ui.zip"}));
    const Asset& package = manifest.assets["res/ui.zip"];
    EXPECT_TRUE(package.compressed);
    EXPECT_EQ(keysOf(package.content), (std::set<std::string>{"res/ui/a.png", "res/ui/deep/b.png"}));
    EXPECT_EQ(manifest.assets["bin/x.dll"].timestamp,
              platform::fileModificationTime(game + "bin/x.dll").value());
    for (const std::string name : {"Login.exe", "bin/same.exe", "bin/x.dll", "empty.dat", "数据/说明.txt"}) {
        EXPECT_EQ(readFile(release + name), readFile(game + name)) << name;
    }

    // The build lacks only the login client's signature, which the release adds.
    EXPECT_EQ(keysOf(genDiff(manifest)), std::set<std::string>{"Login.exe.sig"});
    fs::copy_file(release + "Login.exe.sig", game + "Login.exe.sig");
    EXPECT_TRUE(genDiff(manifest).empty());
    EXPECT_EQ(manifest.totalSize, 0);
    // And the comparison does look: one changed byte in a file, or in a package's file.
    home.write("data/QVTR/bin/x.dll", std::string(3 << 20, 'x') + "eNd");
    home.write("data/QVTR/res/ui/deep/b.png", "image B");
    EXPECT_EQ(keysOf(genDiff(manifest)), (std::set<std::string>{"bin/x.dll", "res/ui.zip"}));

    UpdateList bases;
    parseUpdateList(bases, readFile(release + "updates.txt"));
    EXPECT_EQ(bases, options.baseUrls);
    EXPECT_EQ(readFile(release + "vorlInstall.exe"), "installer");
    std::string error;
    const auto key = signing::readPublicKeyFile(
        fs::path(LL_DEMO_SIGNING_KEY).replace_extension(".pub").string(), error);
    ASSERT_TRUE(key) << error;
    EXPECT_TRUE(signing::verifyFile(release + "Login.exe", *key));
    EXPECT_TRUE(signing::verifyFile(release + "vorlInstall.exe", *key));
    EXPECT_EQ(entriesOf(home.file("site")), std::set<std::string>{"pc-update"});
}

// Each list has a gzip twin that decodes to its exact bytes, and the same list gives the same twin,
// also a second later: its header names no file and no time. A game file cannot take a twin's name.
TEST_F(Publish, WritesGzipTwinsThatDecodeToTheLists) {
    TempFolder t;
    t.write("build/Login.exe", "login");
    for (int i = 0; i < 300; ++i) t.write("build/data/file" + std::to_string(i) + ".dat", std::to_string(i));
    fs::create_directory(t.file("site"));
    std::vector<std::string> errors;
    ASSERT_TRUE(makeRelease(optionsFor(t.file("build"), t.file("site/r1")), nullptr, errors)) << joined(errors);
    for (const std::string list : {"updates.txt", "loginFiles.txt"}) {
        SCOPED_TRACE(list);
        const std::string plain = readFile(t.file("site/r1/" + list));
        const std::string twin = readFile(t.file("site/r1/" + list + ".gz"));
        ASSERT_GE(twin.size(), 18u);
        EXPECT_EQ(twin.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4)) << "gzip, deflate, no name";
        EXPECT_EQ(twin.substr(4, 4), std::string(4, '\0')) << "no time";
        GzipStream stream;
        std::string decoded;
        EXPECT_TRUE(stream.feed(twin.data(), twin.size(), [&](const char* data, std::size_t size) {
            decoded.append(data, size);
            return true;
        }));
        EXPECT_TRUE(stream.complete());
        EXPECT_TRUE(decoded == plain) << "the twin decodes to another list";
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // another second for a time stamp
        EXPECT_TRUE(gzipList(plain) == twin) << "not reproducible";
    }
    // Each entry's two digests (32 and 64 hexadecimal digits) do not compress: under a third.
    EXPECT_LT(fs::file_size(t.file("site/r1/loginFiles.txt.gz")) * 3, fs::file_size(t.file("site/r1/loginFiles.txt")));

    t.write("build/loginFiles.txt.gz", "a game file");
    errors.clear();
    EXPECT_FALSE(makeRelease(optionsFor(t.file("build"), t.file("site/r3")), nullptr, errors));
    EXPECT_THAT(joined(errors), HasSubstr("loginFiles.txt.gz"));
}

// Each build holds a login client and one offending entry; the release is refused with a line
// naming the entry, and nothing is left where the release would have gone.
TEST_F(Publish, RefusesWhatTheClientWouldRefuseAndLinksOutOfTheFolder) {
    struct Case {
        std::string entry;     // what the line names
        std::string because;   // part of the reason
        std::function<void(const TempFolder&)> make;
    };
    const auto file = [](std::string name) {
        return [name](const TempFolder& t) { t.write("build/" + name, "x"); };
    };
    const std::vector<Case> cases = {
        {"a\\b.dll", "backslash", file("a\\b.dll")},
        {"c:x.dll", "leave the game folder", file("c:x.dll")},
        {"bad\xff.dll", "UTF-8", file("bad\xff.dll")},
        {"updates.txt", "uses itself", file("updates.txt")},
        {"loginFiles.dat", "uses itself", file("loginFiles.dat")},
        {"Login.exe.sig", "uses itself", file("Login.exe.sig")},
        {"timestamp.txt", "uses itself", file("timestamp.txt")},
        {"root.2.txt", "uses itself", file("root.2.txt")},
        {"loginFiles.txt.sigs", "uses itself", file("loginFiles.txt.sigs")},
        {".loginloader-digests", "uses itself", file(".loginloader-digests")},
        {".LoginLoader-Digests.x1y2z3", "uses itself", file(".LoginLoader-Digests.x1y2z3")},
        {"patches/a/b.zst", "uses itself", file("patches/a/b.zst")},
        {"Packed/x.zst", "uses itself", file("Packed/x.zst")},
        {"patches", "uses itself", file("patches")},
        // Names Windows reads as another file, or as none, as the client's rule refuses them.
        {"ab:c.dll", "\":\"", file("ab:c.dll")},
        {"sub/nul.txt", "device", file("sub/nul.txt")},
        {"Com1.dll", "device", file("Com1.dll")},
        {"a.", "ends in", file("a.")},
        {"dir /b.dll", "ends in", file("dir /b.dll")},
        {"deep/" + std::string(200, 'd') + "/" + std::string(20, 'f'), "longer",
         file("deep/" + std::string(200, 'd') + "/" + std::string(20, 'f'))},
        {"ä.pak", "letter case", [](const TempFolder& t) {
             t.write("build/ä.pak", "1");
             t.write("build/Ä.pak", "2");
         }},
        {"data.pak", "letter case", [](const TempFolder& t) {
             t.write("build/Data.pak", "1");
             t.write("build/data.pak", "2");
         }},
        {"secret", "out of the build folder", [](const TempFolder& t) {
             t.write("outside/secret", "s");
             fs::create_symlink(t.file("outside/secret"), t.file("build/secret"));
         }},
        {"etc", "out of the build folder", [](const TempFolder& t) {
             t.write("outside/secret", "s");
             fs::create_directory_symlink(t.file("outside"), t.file("build/etc"));
         }},
        {"gone", "leads nowhere", [](const TempFolder& t) {
             fs::create_symlink(t.file("nothing"), t.file("build/gone"));
         }},
        {"sub/loop", "loop", [](const TempFolder& t) {
             t.write("build/sub/f", "f");
             fs::create_directory_symlink("..", t.file("build/sub/loop"));
         }},
    };
    for (const Case& c : cases) {
        TempFolder t;
        t.write("build/Login.exe", "login");
        fs::create_directory(t.file("site"));
        c.make(t);
        std::vector<std::string> errors;
        EXPECT_FALSE(makeRelease(optionsFor(t.file("build"), t.file("site/pc-update")), nullptr, errors))
            << c.entry;
        bool named = false;
        for (const auto& line : errors) {
            named = named || (line.rfind(c.entry + ": ", 0) == 0 &&
                              line.find(c.because) != std::string::npos);
        }
        EXPECT_TRUE(named) << c.entry << " not named with its reason in:\n" << joined(errors);
        EXPECT_TRUE(fs::is_empty(t.file("site"))) << c.entry;
    }
}

// The timestamp names the lists as written, by the timestamp key, a week ahead, its sequence past
// the previous release's; several release keys sign ".sigs" beside the first key's ".sig"; the
// previous release's roots come along with those given.
TEST_F(Publish, WritesTheTimestampSignsWithEveryReleaseKeyAndCarriesTheRoots) {
    TempFolder t;
    t.write("build/Login.exe", "login");
    fs::create_directory(t.file("site"));
    std::string error;
    std::vector<std::string> keys;
    std::vector<platform::SigningPublicKey> publicKeys;
    for (const char* name : {"release1", "release2", "timestamp"}) {
        keys.push_back(t.file(std::string(name) + ".key"));
        ASSERT_TRUE(signing::generateKeyPair(keys.back(), t.file(std::string(name) + ".pub"), error)) << error;
        publicKeys.push_back(*signing::publicKeyOf(keys.back(), error));
    }
    TrustRoot root;
    root.version = 2;
    root.expires = std::time(nullptr) + 86400;
    root.rootKeys = {publicKeys[0]};
    root.releaseKeys = {publicKeys[0], publicKeys[1]};
    root.releaseThreshold = 2;
    root.timestampKey = publicKeys[2];
    ASSERT_TRUE(signing::writeRootDocument(root, {LL_DEMO_SIGNING_KEY}, t.file("root-2.txt"), error)) << error;

    ReleaseOptions first = optionsFor(t.file("build"), t.file("site/r1"));
    first.releaseKey = keys[0];
    first.moreReleaseKeys = {keys[1]};
    first.timestampKey = keys[2];
    first.timestampSequence = 4102444800;  // ahead of the clock: the next one must still be higher
    first.roots = {t.file("root-2.txt")};
    std::vector<std::string> errors;
    ASSERT_TRUE(makeRelease(first, nullptr, errors)) << joined(errors);
    ReleaseOptions second = optionsFor(t.file("build"), t.file("site/r2"));
    second.sequence.reset();
    second.previousRelease = t.file("site/r1");
    second.releaseKey = keys[0];
    second.moreReleaseKeys = {keys[1]};
    second.timestampKey = keys[2];
    ASSERT_TRUE(makeRelease(second, nullptr, errors)) << joined(errors);

    const std::string r2 = t.file("site/r2");
    EXPECT_EQ(readFile(r2 + "/root.2.txt"), readFile(t.file("root-2.txt")));
    const std::int64_t now = std::time(nullptr);
    const TimestampCheck check = checkTimestamp(readFile(r2 + "/timestamp.txt"), publicKeys[2], 4102444801, now);
    ASSERT_EQ(check.verdict, TimestampVerdict::Valid);
    EXPECT_NEAR(static_cast<double>(check.timestamp->expires - now), 7 * 86400.0, 60.0);
    for (const std::string list : {"updates.txt", "loginFiles.txt"}) {
        const TimestampEntry& entry = *timestampEntryFor(*check.timestamp, list);
        EXPECT_EQ(entry.sequence, 2) << list;
        EXPECT_EQ(entry.sha256, *platform::fileSha256(r2 + "/" + list)) << list;
        EXPECT_EQ(entry.length, static_cast<std::int64_t>(fs::file_size(r2 + "/" + list))) << list;
        const auto digest = *platform::fileSha256(r2 + "/" + list);
        EXPECT_EQ(checkListSignatures(readFile(r2 + "/" + list + ".sigs"), list, digest, root.releaseKeys, 2, 2, now).verdict,
                  ListVerdict::Valid)
            << list;
        EXPECT_EQ(checkListSignature(readFile(r2 + "/" + list + ".sig"), list, digest, std::vector{publicKeys[0]}, 2, now).verdict,
                  ListVerdict::Valid)
            << list;
    }
    ReleaseOptions broken = optionsFor(t.file("build"), t.file("site/r3"));
    broken.roots = {t.file("build/Login.exe")};
    EXPECT_FALSE(makeRelease(broken, nullptr, errors));
    EXPECT_NE(joined(errors).find("not a root document"), std::string::npos) << joined(errors);
}

TEST_F(Publish, AFailureLateInTheRunLeavesNoReleaseFolder) {
    TempFolder t;
    t.write("build/Login.exe", "login");
    t.write("build/big.bin", std::string(1 << 20, 'b'));
    t.write("bad.key", "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
    fs::create_directory(t.file("site"));
    ReleaseOptions options = optionsFor(t.file("build"), t.file("site/pc-update"));
    options.privateKey = t.file("bad.key");  // fails only at signing, after every file is copied
    std::vector<std::string> errors;
    EXPECT_FALSE(makeRelease(options, nullptr, errors));
    EXPECT_FALSE(errors.empty());
    EXPECT_TRUE(fs::is_empty(t.file("site")));

    // An existing release is never touched.
    t.write("site/pc-update/loginFiles.txt", "live");
    options.privateKey = LL_DEMO_SIGNING_KEY;
    EXPECT_FALSE(makeRelease(options, nullptr, errors));
    EXPECT_THAT(joined(errors), HasSubstr("exists already"));
    EXPECT_EQ(readFile(t.file("site/pc-update/loginFiles.txt")), "live");
    EXPECT_EQ(entriesOf(t.file("site")), std::set<std::string>{"pc-update"});
}

TEST_F(Publish, TheCommandIsQuietWhenNotOnATerminal) {
    TempFolder t;
    t.write("build/Login.exe", "login");
    const std::string command = std::string(LL_PUBLISH_TOOL) + " --sequence 1 --base http://h/pc-update " +
                                t.file("build") + " " + t.file("release") + " >" + t.file("out") +
                                " 2>" + t.file("err");
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(t.file("err")), "");
    EXPECT_THAT(readFile(t.file("out")), HasSubstr("1 files"));
    EXPECT_TRUE(fs::exists(t.file("release/loginFiles.txt")));
    EXPECT_EQ(std::system((std::string(LL_PUBLISH_TOOL) + " --help >/dev/null").c_str()), 0);
    EXPECT_NE(std::system((std::string(LL_PUBLISH_TOOL) + " --bogus 2>/dev/null").c_str()), 0);
}

// The two lists are signed as the release's sequence, given or one more than the previous
// release's, by the release key; a release that would not be newer than the previous one, or
// whose expiry has passed, is refused and leaves nothing.
TEST_F(Publish, SignsTheListsAsTheNextRelease) {
    TempFolder t;
    t.write("build/Login.exe", "login");
    fs::create_directory(t.file("site"));
    std::string error;
    const auto demo = signing::readPublicKeyFile(
        fs::path(LL_DEMO_SIGNING_KEY).replace_extension(".pub").string(), error);
    ASSERT_TRUE(demo) << error;
    ASSERT_TRUE(signing::generateKeyPair(t.file("release.key"), t.file("release.pub"), error)) << error;
    const auto releaseKey = signing::readPublicKeyFile(t.file("release.pub"), error);
    const std::int64_t now = std::time(nullptr);

    // Every list of `release` is validly signed by `key` as `sequence`; returns their expiry.
    const auto expectSigned = [&](const std::string& release, const platform::SigningPublicKey& key,
                                  std::int64_t sequence) {
        std::optional<std::int64_t> expires;
        for (const std::string list : {"updates.txt", "loginFiles.txt"}) {
            const std::string text = readFile(release + "/" + list + ".sig");
            const platform::Sha256Digest digest = platform::fileSha256(release + "/" + list).value_or(platform::Sha256Digest{});
            const ListCheck check = checkListSignature(text, list, digest, std::vector{key}, 0, now);
            EXPECT_EQ(check.verdict, ListVerdict::Valid) << release << " " << list;
            EXPECT_EQ(check.sequence, sequence) << release << " " << list;
            expires = parseListSignature(text).value_or(ListSignature{}).expires;
        }
        return expires;
    };

    ReleaseOptions first = optionsFor(t.file("build"), t.file("site/r1"));
    first.sequence = 41;
    first.expires = now + 86400;
    std::vector<std::string> errors;
    ASSERT_TRUE(makeRelease(first, nullptr, errors)) << joined(errors);
    EXPECT_EQ(expectSigned(t.file("site/r1"), *demo, 41), now + 86400);
    EXPECT_EQ(entriesOf(t.file("site/r1")),
              (std::set<std::string>{"Login.exe", "Login.exe.sig", "loginFiles.txt", "loginFiles.txt.gz",
                                     "loginFiles.txt.sig", "timestamp.txt", "updates.txt", "updates.txt.gz",
                                     "updates.txt.sig"}));

    ReleaseOptions second = optionsFor(t.file("build"), t.file("site/r2"));
    second.sequence.reset();
    second.previousRelease = t.file("site/r1");
    second.releaseKey = t.file("release.key");
    ASSERT_TRUE(makeRelease(second, nullptr, errors)) << joined(errors);
    EXPECT_EQ(expectSigned(t.file("site/r2"), *releaseKey, 42), std::nullopt);
    EXPECT_TRUE(signing::verifyFile(t.file("site/r2/Login.exe"), *demo)) << "the programs keep their own key";

    // From the command line too.
    const std::string command = std::string(LL_PUBLISH_TOOL) + " --quiet --previous " + t.file("site/r2") +
                                " --expires +1d --base http://h/pc-update " + t.file("build") + " " +
                                t.file("site/r3") + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_NEAR(static_cast<double>(expectSigned(t.file("site/r3"), *demo, 43).value_or(0) - now), 86400.0, 60.0);

    struct Refusal {
        const char* what;
        std::function<void(ReleaseOptions&)> set;
    };
    const std::vector<Refusal> refusals = {
        {"no release sequence", [](ReleaseOptions& o) { o.sequence.reset(); }},
        {"no list signature", [&](ReleaseOptions& o) { o.previousRelease = t.file("build"); }},
        {"is not greater than 42", [&](ReleaseOptions& o) {
             o.previousRelease = t.file("site/r2");
             o.sequence = 42;
         }},
        {"already past", [&](ReleaseOptions& o) { o.expires = now - 1; }},
        {"never negative", [](ReleaseOptions& o) { o.sequence = -1; }},
        {"release signing key", [&](ReleaseOptions& o) { o.releaseKey = t.file("missing.key"); }},
    };
    for (const Refusal& r : refusals) {
        ReleaseOptions options = optionsFor(t.file("build"), t.file("site/refused"));
        r.set(options);
        EXPECT_FALSE(makeRelease(options, nullptr, errors)) << r.what;
        EXPECT_THAT(joined(errors), HasSubstr(r.what));
        EXPECT_EQ(entriesOf(t.file("site")), (std::set<std::string>{"r1", "r2", "r3"})) << r.what;
    }
}

// Ctrl-C in the middle of a long run: the temporary folder goes with everything in it, and the
// program ends by the signal, as a shell expects of an interrupted command.
TEST_F(Publish, AnInterruptLeavesNothingBehindAndEndsByTheSignal) {
    TempFolder t;
    t.write("build/Login.exe", "login");
    std::ofstream(t.file("build/big.bin")).close();
    fs::resize_file(t.file("build/big.bin"), std::uintmax_t{2} << 30);  // sparse: slow to digest
    fs::create_directory(t.file("site"));
    const std::string build = t.file("build");
    const std::string release = t.file("site/pc-update");

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(LL_PUBLISH_TOOL, "publish", "--quiet", "--jobs", "1", "--sequence", "1", "--base", "http://h/pc-update",
                build.c_str(), release.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Interrupt once the copy of the big file is under way in the temporary folder.
    const auto copyStarted = [&] {
        std::error_code ignored;
        for (const auto& item : fs::directory_iterator(t.file("site"), ignored)) {
            if (fs::file_size(item.path() / "big.bin", ignored) > 0 && !ignored) return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!copyStarted() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(copyStarted());
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(fs::is_empty(t.file("site"))) << *fs::directory_iterator(t.file("site"));
}

// osslsigncode's own verdict on a Windows program's signature, against the demo certificate as
// the only root: its exit code.
int verifyAuthenticode(const std::string& program) {
    platform::ChildProcess verify = platform::ChildProcess::start(
        {findOsslsigncode(), "verify", "-CAfile", LL_DEMO_AUTHENTICODE_CERT, "-in", program});
    while (verify.read(std::chrono::seconds(60))) {
    }
    return verify.wait();
}

// The programs the client starts are signed before anything else is made of them: the file
// list and the detached signatures describe the signed files. Other programs stay as they are.
TEST_F(Publish, SignsTheWindowsProgramsBeforeListingThem) {
    if (std::string(LL_DEMO_AUTHENTICODE_CERT).empty()) {
        GTEST_SKIP() << "this build pins a publisher's signers and has no demo certificate to sign with";
    }
    ASSERT_FALSE(findOsslsigncode().empty()) << "osslsigncode is not installed (scripts/deps)";
    TempFolder t;
    const std::string program = testing_support::minimalWindowsProgram();
    t.write("build/Login.exe", program);
    t.write("build/bin/game.exe", program);
    t.write("installer.exe", program);
    fs::create_directory(t.file("site"));
    ReleaseOptions options = optionsFor(t.file("build"), t.file("site/r1"));
    options.installer = t.file("installer.exe");
    options.windowsCertificate = LL_DEMO_AUTHENTICODE_CERT;
    options.windowsKey = LL_DEMO_AUTHENTICODE_KEY;
    std::vector<std::string> errors;
    ASSERT_TRUE(makeRelease(options, nullptr, errors)) << joined(errors);

    const std::string release = t.file("site/r1/");
    std::string error;
    const auto key = signing::readPublicKeyFile(
        fs::path(LL_DEMO_SIGNING_KEY).replace_extension(".pub").string(), error);
    ASSERT_TRUE(key) << error;
    for (const std::string name : {"Login.exe", "vorlInstall.exe"}) {
        EXPECT_TRUE(testing_support::certificateTable(readFile(release + name))) << name;
        EXPECT_EQ(verifyAuthenticode(release + name), 0) << name;
        EXPECT_TRUE(signing::verifyFile(release + name, *key)) << name;
    }
    ModuleManifest manifest(release + "loginFiles.txt");
    const Asset& login = manifest.assets["Login.exe"];
    EXPECT_EQ(login.md5, fileMd5(release + "Login.exe"));
    EXPECT_EQ(login.len, static_cast<std::int64_t>(fs::file_size(release + "Login.exe")));
    EXPECT_EQ(login.timestamp, platform::fileModificationTime(t.file("build/Login.exe")).value());
    EXPECT_EQ(readFile(release + "bin/game.exe"), program);

    // From the command line too.
    const std::string command = std::string(LL_PUBLISH_TOOL) + " --quiet --sequence 2 --base http://h/pc-update" +
                                " --windows-cert " + LL_DEMO_AUTHENTICODE_CERT + " --windows-key " +
                                LL_DEMO_AUTHENTICODE_KEY + " " + t.file("build") + " " + t.file("site/r2") +
                                " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(verifyAuthenticode(t.file("site/r2/Login.exe")), 0);
}

// Signing that cannot be done is refused before a release is made, each with its reason.
TEST_F(Publish, RefusesWindowsSigningThatCannotBeDone) {
    if (std::string(LL_DEMO_AUTHENTICODE_CERT).empty()) {
        GTEST_SKIP() << "this build pins a publisher's signers and has no demo certificate to sign with";
    }
    TempFolder t;
    const std::string program = testing_support::minimalWindowsProgram();
    t.write("program.exe", program);
    t.write("text.exe", "not a program");
    t.write("bad.key", "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
    fs::create_directory(t.file("empty"));
    struct Refusal {
        const char* what;
        std::function<void(ReleaseOptions&)> set;
    };
    const std::vector<Refusal> refusals = {
        {"Login.exe: not a Windows program", [&](ReleaseOptions&) { t.write("build/Login.exe", "login"); }},
        {"not a Windows program", [&](ReleaseOptions& o) { o.installer = t.file("text.exe"); }},
        {"both a certificate and its key", [](ReleaseOptions& o) { o.windowsKey.clear(); }},
        {"both a certificate and its key", [](ReleaseOptions& o) { o.windowsCertificate.clear(); }},
        {"could not sign Login.exe", [&](ReleaseOptions& o) { o.windowsKey = t.file("bad.key"); }},
        {"missing/osslsigncode: not found", [&](ReleaseOptions& o) { o.osslsigncode = t.file("missing/osslsigncode"); }},
        {"not on PATH", [&](ReleaseOptions&) { testing_support::setEnvironment("PATH", t.file("empty")); }},
    };
    const std::string path = std::getenv("PATH");
    for (const Refusal& r : refusals) {
        t.write("build/Login.exe", program);
        fs::create_directory(t.file("site"));
        ReleaseOptions options = optionsFor(t.file("build"), t.file("site/pc-update"));
        options.installer = t.file("program.exe");
        options.windowsCertificate = LL_DEMO_AUTHENTICODE_CERT;
        options.windowsKey = LL_DEMO_AUTHENTICODE_KEY;
        r.set(options);
        std::vector<std::string> errors;
        EXPECT_FALSE(makeRelease(options, nullptr, errors)) << r.what;
        testing_support::setEnvironment("PATH", path);
        EXPECT_THAT(joined(errors), HasSubstr(r.what));
        EXPECT_TRUE(fs::is_empty(t.file("site"))) << r.what;
    }
}

// A changed package, published and served, reaches the game folder through an update run:
// unpacked in place, the package file itself gone.
TEST_F(Publish, AChangedPackageIsUnpackedByTheUpdateRun) {
    UpdateHarness h;
    h.fillGameFolder(30);
    h.home.write("data/QVTR/Login.exe", "login");
    h.home.write("data/QVTR/res/ui/a.png", "old a");
    h.home.write("data/QVTR/res/ui/keep.png", "kept");

    h.home.write("build/Login.exe", "login");
    h.home.write("build/res/ui/a.png", "new a");
    h.home.write("build/res/ui/keep.png", "kept");
    h.home.write("build/res/ui/deep/added.png", "added");
    fs::create_directory(h.home.file("site"));
    ReleaseOptions options = optionsFor(h.home.file("build"), h.home.file("site/pc-update"));
    options.baseUrls = {h.primaryBase()};
    options.packages = {"res/ui"};
    std::vector<std::string> errors;
    ASSERT_TRUE(makeRelease(options, nullptr, errors)) << joined(errors);
    h.primary.serveFolder(h.home.file("site"));

    h.runUpdateWithWindow();
    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
    EXPECT_EQ(h.state.doneCount, 2);  // the package and the login client's signature
    EXPECT_EQ(readFile(h.gameFolder + "res/ui/a.png"), "new a");
    EXPECT_EQ(readFile(h.gameFolder + "res/ui/deep/added.png"), "added");
    EXPECT_EQ(readFile(h.gameFolder + "res/ui/keep.png"), "kept");
    EXPECT_EQ(entriesOf(h.gameFolder + "res"), std::set<std::string>{"ui"}) << "no package file left";
    EXPECT_EQ(entriesOf(h.gameFolder + "res/ui"),
              (std::set<std::string>{"a.png", "keep.png", "deep"}));
    ModuleManifest again(h.home.file("site/pc-update/loginFiles.txt"));
    EXPECT_TRUE(genDiff(again).empty()) << "the next start finds nothing to fetch";
}

std::string lines(int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i) text += "line " + std::to_string(i) + " of the story\n";
    return text;
}

// Three releases of one build: random data and text edited, a file that stays, one that comes,
// a package. Each later release patches from the ones before it.
class PublishForms : public Publish {
protected:
    TempFolder t;
    std::string a1 = randomBytes(300'000, 1), a2, a3;

    void SetUp() override {
        a2 = a1.substr(0, 1000) + "inserted" + a1.substr(1000);
        a3 = a2;
        a3.replace(200'000, 5000, randomBytes(5000, 2));
        t.write("build/Login.exe", "login");
        t.write("build/same.bin", randomBytes(50'000, 3));
        fs::create_directory(t.file("site"));
    }

    ReleaseOptions release(const std::string& name, const std::string& a, const std::string& text) {
        t.write("build/a.bin", a);
        t.write("build/story.txt", text);
        t.write("build/res/x.png", text.substr(text.size() - 100));  // the package changes too
        ReleaseOptions options = optionsFor(t.file("build"), t.file("site/" + name));
        options.packages = {"res"};
        options.patchShape = {64 * 1024, 128 * 1024, 3};
        return options;
    }

    // "site/r1" of a1 and the text, then "site/r2" of a2 and a longer text after it.
    void makeTwoReleases(ReleaseProgress* progress) {
        std::vector<std::string> errors;
        ASSERT_TRUE(makeRelease(release("r1", a1, lines(0, 5000)), nullptr, errors)) << joined(errors);
        ReleaseOptions second = release("r2", a2, lines(0, 5000) + lines(9000, 10));
        second.sequence.reset();
        second.previousRelease = t.file("site/r1");
        ASSERT_TRUE(makeRelease(second, progress, errors)) << joined(errors);
    }

    static std::vector<std::string> formsOf(const Asset& asset) {
        std::vector<std::string> names;
        if (asset.packed) names.push_back(asset.packed->path);
        for (const auto& [old, patch] : asset.patches) names.push_back(patch.path);
        return names;
    }
};

TEST_F(PublishForms, PatchesFromEachOlderReleaseAndPackedCopies) {
    std::vector<std::string> errors;
    ReleaseProgress progress;
    makeTwoReleases(&progress);
    ASSERT_FALSE(HasFatalFailure());
    ReleaseOptions third = release("r3", a3, lines(0, 4000) + lines(9000, 10));
    third.sequence.reset();
    third.previousRelease = t.file("site/r2");
    third.patchFrom = {t.file("site/r1"), t.file("site/r2")};  // the previous one given twice
    ASSERT_TRUE(makeRelease(third, nullptr, errors)) << joined(errors);

    const ModuleManifest r1(t.file("site/r1/loginFiles.txt"));
    const ModuleManifest r2(t.file("site/r2/loginFiles.txt"));
    const ModuleManifest r3(t.file("site/r3/loginFiles.txt"));
    // The first release has only packed copies: of what compresses by a tenth at least.
    EXPECT_EQ(formsOf(r1.assets.at("story.txt")),
              std::vector<std::string>{"packed/" + r1.assets.at("story.txt").md5 + ".zst"});
    for (const char* name : {"a.bin", "same.bin", "Login.exe", "Login.exe.sig", "res.zip"}) {
        EXPECT_TRUE(formsOf(r1.assets.at(name)).empty()) << name;
    }
    // The third: a patch from each older version, named by both digests; none for what stayed.
    const Asset& a = r3.assets.at("a.bin");
    EXPECT_EQ(keysOf(a.patches), (std::set<std::string>{r1.assets.at("a.bin").md5, r2.assets.at("a.bin").md5}));
    EXPECT_FALSE(a.packed);
    EXPECT_TRUE(formsOf(r3.assets.at("same.bin")).empty());
    EXPECT_TRUE(formsOf(r3.assets.at("res.zip")).empty()) << "packages are fetched whole";
    EXPECT_EQ(r3.assets.at("story.txt").patches.size(), 2u);
    for (const auto& [old, patch] : a.patches) {
        EXPECT_EQ(patch.path, "patches/" + a.md5 + "/" + old + ".zst");
        const std::string file = t.file("site/r3/" + patch.path);
        EXPECT_EQ(fileMd5(file), patch.md5);
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), patch.len);
        EXPECT_LT(patch.len, a.len / 10) << "costs what changed";
        // Each patch turns its own old version into the new file.
        const std::string base = t.file(old == r1.assets.at("a.bin").md5 ? "site/r1/a.bin" : "site/r2/a.bin");
        std::string rebuilt;
        EXPECT_EQ(applyPatch(base, file, a.len, [&](const char* d, std::size_t n) { return rebuilt.append(d, n), true; }),
                  RebuildResult::Done);
        EXPECT_TRUE(rebuilt == a3);
    }
    EXPECT_FALSE(fs::exists(t.file("site/r3/.forms")));

    // A player of r1 fetches r2's two patches and the changed small files whole.
    const Asset& sig = r2.assets.at("Login.exe.sig");
    const std::int64_t fetched = r2.assets.at("a.bin").patches.at(r1.assets.at("a.bin").md5).len +
                                 r2.assets.at("story.txt").patches.at(r1.assets.at("story.txt").md5).len +
                                 (sig.md5 == r1.assets.at("Login.exe.sig").md5 ? 0 : sig.len) +
                                 r2.assets.at("res.zip").len;
    EXPECT_EQ(progress.oneBehindFetched, static_cast<std::uint64_t>(fetched));
    EXPECT_EQ(progress.oneBehindWhole,
              static_cast<std::uint64_t>(r2.assets.at("a.bin").len + r2.assets.at("story.txt").len +
                                         (sig.md5 == r1.assets.at("Login.exe.sig").md5 ? 0 : sig.len) +
                                         r2.assets.at("res.zip").len));
}

// Every file, package, package member, patch and packed copy of a release is listed with the
// SHA-256 of its bytes beside its MD5.
TEST_F(PublishForms, EveryListedBodyHasItsSha256) {
    makeTwoReleases(nullptr);
    ASSERT_FALSE(HasFatalFailure());

    const auto sha256Of = [](const std::string& path) {
        const auto digest = platform::fileSha256(path);
        return digest ? platform::encodeHex(*digest) : std::string("unreadable ") + path;
    };
    const std::string site = t.file("site/r2/");
    const ModuleManifest m(site + "loginFiles.txt");
    std::size_t forms = 0;
    std::size_t members = 0;
    for (const auto& [name, asset] : m.assets) {
        EXPECT_EQ(asset.sha256, sha256Of(site + name)) << name;
        for (const auto& [key, member] : asset.content) {
            EXPECT_EQ(member.sha256, sha256Of(t.file("build/" + member.path))) << key;
            ++members;
        }
        std::vector<const FileForm*> all;
        if (asset.packed) all.push_back(&*asset.packed);
        for (const auto& [old, patch] : asset.patches) all.push_back(&patch);
        for (const FileForm* form : all) {
            EXPECT_EQ(form->sha256, sha256Of(site + form->path)) << form->path;
            ++forms;
        }
    }
    EXPECT_EQ(members, 1u);
    EXPECT_GE(forms, 2u) << "a patch for a.bin and one for story.txt at least";
}

TEST_F(PublishForms, OptionsTurnThemOffAndTheCommandSaysWhatAPlayerFetches) {
    std::vector<std::string> errors;
    ASSERT_TRUE(makeRelease(release("r1", a1, lines(0, 5000)), nullptr, errors)) << joined(errors);
    release("unused", a2, lines(0, 5001));  // the build's second version
    struct Case {
        const char* flags;
        bool patches, packed;
    };
    const Case cases[] = {
        {"", true, true},
        {"--no-patches", false, true},
        {"--no-packed", true, false},
        {"--no-patches --no-packed", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = t.file("out" + std::to_string(n));
        const std::string site = t.file("site/c" + std::to_string(n++));
        const std::string command = std::string(LL_PUBLISH_TOOL) + " --quiet --package res " + c.flags + " --previous " +
                                    t.file("site/r1") + " --base http://h/pc-update " + t.file("build") + " " +
                                    site + " >" + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << c.flags;
        const ModuleManifest m(site + "/loginFiles.txt");
        EXPECT_EQ(m.assets.at("a.bin").patches.size(), c.patches ? 1u : 0u) << c.flags;
        EXPECT_EQ(m.assets.at("story.txt").packed.has_value(), c.packed) << c.flags;
        EXPECT_EQ(fs::exists(site + "/patches"), c.patches) << c.flags;
        EXPECT_EQ(fs::exists(site + "/packed"), c.packed) << c.flags;
        // Whole: the two changed files, the package and perhaps the login client's signature.
        const std::int64_t whole = m.assets.at("a.bin").len + m.assets.at("story.txt").len + m.assets.at("res.zip").len;
        const std::string said = readFile(out);
        EXPECT_THAT(said, HasSubstr("a player one release behind fetches ")) << c.flags;
        const auto number = [&](const std::string& before) {
            const std::size_t at = said.find(before);
            return at == std::string::npos ? -1 : std::stoll(said.substr(at + before.size()));
        };
        const long long fetched = number("behind fetches ");
        const long long wholeSaid = number("bytes instead of ");
        EXPECT_GE(wholeSaid, whole) << said;
        if (c.patches) {
            EXPECT_LT(fetched, wholeSaid - 250'000) << said;
        } else if (c.packed) {
            EXPECT_LT(fetched, wholeSaid - 50'000) << said;  // the text, packed
        } else {
            EXPECT_EQ(fetched, wholeSaid) << said;
        }
    }
}

}  // namespace

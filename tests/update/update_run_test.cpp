/*
 * Runs whole updates against local hosts and checks what they leave: the window messages, the
 * chosen base URL, the download queue and the files in the game folder. A run reads the update
 * list, takes the file list from the first base that serves an acceptable one, compares it with
 * the local files and fetches what differs, or queues the installer. The BuildDownloadList tests
 * skip the network and call buildDownloadList on a file list already on disk. The signed tests add
 * a publisher's key and show that a list refused for its signature is treated like one that was
 * not served.
 */
#include "update/update_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <tuple>

#include "manifest/digest_record.h"
#include "manifest/list_gzip.h"
#include "manifest/manifest_diff.h"
#include "platform/file_system.h"
#include "platform/special_folders.h"
#include "shell/window_messages.h"
#include "tests/fixtures/captured_debug_output.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/update/update_harness.h"
#include "transfer/local_files.h"
#include "transfer/md5_library.h"
#include "update/accepted_releases.h"
#include "update/partial_note.h"
#if defined(_WIN32)
#include "tests/fixtures/list_signer_sodium.h"
#else
#include "tests/fixtures/nginx_host.h"
#include "tools/signing.h"
#endif

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing_support::Fault;
using testing_support::manifestFor;
using testing_support::md5Of;
using testing_support::readFile;
using testing_support::UpdateHarness;

// Keeps the order of the queue. Tests whose manifest lists several files compare without regard to
// order.
std::vector<std::string> entryPaths(const UpdateState& state) {
    std::vector<std::string> paths;
    for (const auto& e : state.downloadList) paths.push_back(e.path);
    return paths;
}

bool requested(const testing_support::FakeUpdateHost& host, const std::string& prefix) {
    for (const auto& t : host.targets()) {
        // Searching backwards from position 0 can match only at the start. A prefix is compared
        // because list requests carry a changing query after their name.
        if (t.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST(UpdateRun, NotInstalledQueuesTheInstallerFromTheFirstBaseThatAnswers) {
    // The game folder is empty, so the run takes the installer path. The primary serves an update
    // list naming only the secondary, and the secondary answers the probe for loginFiles.txt,
    // which makes it the base the installer comes from.
    UpdateHarness h;
    h.primary.addFile("/pc-update/updates.txt", h.secondaryBase() + "\r\n");
    h.secondary.addFile("/pc-update/loginFiles.txt", "{}");
    h.secondary.addFile("/pc-update/vorlInstall.exe", "installer");
    h.runUpdateWithWindow();

    EXPECT_THAT(entryPaths(h.state), ElementsAre("vorlInstall.exe"));
    EXPECT_EQ(h.state.totalCount, 1);
    EXPECT_EQ(h.state.currentBaseUrl, h.secondaryBase());
    EXPECT_EQ(readFile(h.gameFolder + "vorlInstall.exe"), "installer");
    // The update list is kept as it was served, with its line ending.
    EXPECT_EQ(readFile(h.gameFolder + "updates.dat"), h.secondaryBase() + "\r\n");
    EXPECT_FALSE(fs::exists(h.gameFolder + "loginFiles.txt"));  // the probe's copy is not kept
    EXPECT_THAT(h.messages(), ElementsAre(UM_RUN_INSTALLER));
}

TEST(UpdateRun, NotInstalledFallsBackToTheSecondaryHost) {
    UpdateHarness h;
    h.primary.stop();
    h.secondary.addFile("/pc-update/loginFiles.txt", "{}");
    h.secondary.addFile("/pc-update/vorlInstall.exe", "installer");
    h.runUpdateWithWindow();

    EXPECT_EQ(h.state.currentBaseUrl, h.secondaryBase());
    // No host served this text: with the primary stopped, the run writes a list of its own that
    // holds the secondary base.
    EXPECT_EQ(readFile(h.gameFolder + "updates.dat"), h.secondaryBase() + "\r\n");
    EXPECT_EQ(readFile(h.gameFolder + "vorlInstall.exe"), "installer");
    EXPECT_THAT(h.messages(), ElementsAre(UM_RUN_INSTALLER));
}

TEST(UpdateRun, ThirtyFilesCountAsInstalledTwentyNineDoNot) {
    // The three extra files written below must not count. If one of them did, the run with 29
    // files would reach 30 and finish as installed instead of asking for the installer.
    for (const int files : {29, 30}) {
        UpdateHarness h;
        h.fillGameFolder(files);
        h.home.write("data/QVTR/.hidden/a", "dot names do not count");
        // Nor does the digest record, with its temporary file, which are no game files.
        h.home.write("data/QVTR/" + std::string(kDigestRecordName), "record");
        h.home.write("data/QVTR/" + std::string(kDigestRecordName) + ".a1B2c3", "record");
        h.primary.addFile("/pc-update/updates.txt", h.primaryBase() + "\n");
        h.primary.addFile("/pc-update/loginFiles.txt", "{}");
        h.primary.addFile("/pc-update/vorlInstall.exe", "installer");
        h.runUpdateWithWindow();
        if (files == 29) {
            EXPECT_THAT(h.messages(), ElementsAre(UM_RUN_INSTALLER));
        } else {
            EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
            // The file list "{}" names no files, so an installed game has nothing to fetch.
            EXPECT_TRUE(h.state.downloadList.empty());
        }
    }
}

TEST(UpdateRun, NothingToFetchFinishesOnceWithoutADownloadThread) {
    UpdateHarness h;
    h.fillGameFolder(30);
    h.primary.addFile("/pc-update/updates.txt", h.primaryBase() + "\n");
    // fillGameFolder has already written old/f1.bin with the content "old", so size and digest
    // both match and nothing is queued.
    h.primary.addFile("/pc-update/loginFiles.txt", manifestFor({{"old/f1.bin", "old"}}));
    h.runUpdateWithWindow();

    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
    EXPECT_FALSE(h.state.downloadThreadHandle.joinable());
    EXPECT_EQ(h.state.totalCount, 0);
    // The file list is a working copy that the run deletes once it has been read.
    EXPECT_FALSE(fs::exists(h.gameFolder + "loginFiles.dat"));
    // The file list's address: the name, "?time=", a 12-digit minute stamp, then "?" seconds.
    const std::regex fileList(R"(/pc-update/loginFiles\.txt\?time=\d{12}\?-?\d+)");
    bool seen = false;
    for (const auto& t : h.primary.targets()) seen = seen || std::regex_match(t, fileList);
    EXPECT_TRUE(seen);
}

// An "md5" in upper case never matches the comparison, and a missing or negative "len" never
// matches a real size: such files are fetched at every start, and every start still finishes.
TEST(UpdateRun, ManifestFiguresThatNeverMatchAreFetchedAtEveryStart) {
    UpdateHarness h;
    h.fillGameFolder(30);
    std::string upper = md5Of("upper");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    h.primary.addFile("/pc-update/updates.txt", h.primaryBase() + "\n");
    // The lengths given for upper.dll and plain.dll are the true ones, 5 bytes each, so the case
    // of the digest is the only thing that sets these two apart.
    h.primary.addFile("/pc-update/loginFiles.txt",
                      R"({"assets":{"upper.dll":{"len":5,"md5":")" + upper + R"("},)" +
                          R"("nolen.dll":{"md5":")" + md5Of("nolen") + R"("},)" +
                          R"("neglen.dll":{"len":-3,"md5":")" + md5Of("neglen") + R"("},)" +
                          R"("plain.dll":{"len":5,"md5":")" + md5Of("plain") + R"("}}})");
    for (const char* name : {"upper", "nolen", "neglen", "plain"}) {
        h.primary.addFile("/pc-update/" + std::string(name) + ".dll", name);
    }

    // The harness and its game folder are kept for the second run, while the lists and counts are
    // reset by hand. The first run queues four files. In the second plain.dll matches its entry
    // and drops out, and the other three are queued again.
    for (int run = 1; run <= 2; ++run) {
        h.state.updateList.clear();
        h.state.downloadList.clear();
        h.state.doneCount = 0;
        h.state.totalCount = 0;
        h.runUpdateWithWindow();
        // Messages add up over the runs of one harness, so one per run means 1 and then 2.
        ASSERT_EQ(h.messages().size(), static_cast<size_t>(run));
        EXPECT_EQ(h.messages().back(), UM_UPDATE_FINISHED);
        EXPECT_THAT(entryPaths(h.state),
                    testing::UnorderedElementsAreArray(
                        run == 1 ? std::vector<std::string>{"upper.dll", "nolen.dll",
                                                            "neglen.dll", "plain.dll"}
                                 : std::vector<std::string>{"upper.dll", "nolen.dll",
                                                            "neglen.dll"}));
        EXPECT_EQ(h.state.doneCount, h.state.totalCount);
    }
    EXPECT_EQ(readFile(h.gameFolder + "upper.dll"), "upper");
    EXPECT_EQ(readFile(h.gameFolder + "nolen.dll"), "nolen");
}

// A whole run after one that was cut short: the partial body of a file it fetches again is
// continued; that of a file already in place (another run finished it, say) goes with its note.
TEST(UpdateRun, ContinuesOnlyThePartialBodiesOfFilesItFetches) {
    UpdateHarness h;
    h.fillGameFolder(30);
    // The pattern shifts by one every 2048 bytes in big and every 1024 in done. A body continued
    // at the wrong offset would therefore differ from the original, which a constant or strictly
    // repeating content could hide.
    std::string big(1 << 20, '\0'), done(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 13 + (i >> 11));
        done[i] = static_cast<char>(i * 17 + (i >> 10));
    }
    h.primary.addFile("/pc-update/data/big.pak", big);
    h.primary.addFile("/pc-update/data/done.pak", done);
    const std::uint64_t kept = h.breakOffOnce({"data/big.pak", DownloadState::Pending, 1 << 20, md5Of(big)});
    ASSERT_GT(kept, 0u);
    h.breakOffOnce({"data/done.pak", DownloadState::Pending, 1 << 20, md5Of(done)});
    // Written after the broken attempt, so a complete done.pak lies beside its own partial file
    // and note.
    h.home.write("data/QVTR/data/done.pak", done);
    const std::string updates = h.primaryBase() + "\n";
    const std::string fileList = manifestFor({{"data/big.pak", big}, {"data/done.pak", done}});
    h.primary.addFile("/pc-update/updates.txt", updates);
    h.primary.addFile("/pc-update/loginFiles.txt", fileList);
    // The two broken attempts have already sent bytes, so only the difference from here on belongs
    // to the run.
    const std::uint64_t sentBefore = h.primary.bodyBytesSent();
    h.runUpdateWithWindow();

    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
    EXPECT_THAT(entryPaths(h.state), ElementsAre("data/big.pak"));
    EXPECT_TRUE(readFile(h.gameFolder + "data/big.pak") == big);
    // If 524288 bytes had been kept, the run could send only the other 524288 of the 1048576 in
    // big.pak, plus the two lists. A fresh start, or any byte of done.pak, would make the sum
    // larger.
    EXPECT_EQ(h.primary.bodyBytesSent() - sentBefore, updates.size() + fileList.size() + (big.size() - kept))
        << "the lists and only the rest of data/big.pak";
    for (const char* name : {"data/big.pak.part", "data/done.pak.part"}) {
        EXPECT_FALSE(fs::exists(h.gameFolder + name)) << name;
        EXPECT_FALSE(fs::exists(partialNotePath(h.gameFolder + name))) << name;
    }
}

// Against a real web server: the run's own requests carry their query on purpose, while a game
// file's name is only a name, whatever characters it holds.
#if !defined(_WIN32)
TEST(UpdateRun, ServedByNginxWhateverTheGameFileNamesHold) {
    UpdateHarness h;
    testing_support::TempFolder site;
    testing_support::NginxHost nginx(site.path());
    // A machine without nginx skips the test, but an nginx that is installed and does not start is
    // a failure.
    if (!nginx.installed()) GTEST_SKIP() << "nginx is not installed: " << nginx.why();
    ASSERT_TRUE(nginx.running()) << nginx.why();
    const std::string base = nginx.baseUrl() + "/pc-update";

    // Each name would go wrong if it were put into a URL unescaped. For example, %41 would be
    // decoded to "A", "?" would start a query, "#" would cut the rest off as a fragment, and the
    // percent sign in "100%.dat" begins no valid escape.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"pct%41.dat", "percent"},  {"what?.dat", "question"},  {"100%.dat", "bare percent"},
        {"sp ace#1.dat", "space"},  {"a+b&c=d;e.dat", "sub-delims"},
        {"\xe8\xb5\x84\xe6\xba\x90/\xe5\x9b\xbe.png", "utf-8"}, {"sub\\dir\\x.dll", "backslashes"},
    };
    for (const auto& [path, content] : files) {
        // On the host a backslash path is stored with slashes, while the manifest keeps the
        // backslashes. The request has to bring the two together. replaceAll changes its argument,
        // hence the copy.
        std::string onHost = path;
        replaceAll(onHost, "\\", "/");
        site.write("pc-update/" + onHost, content);
    }
    site.write("pc-update/updates.txt", base + "\r\n");
    site.write("pc-update/loginFiles.txt", manifestFor(files));
    h.fillGameFolder(30);
    h.state.hosts.primaryBaseUrl = base;
    h.runUpdateWithWindow();

    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
    EXPECT_EQ(h.state.currentBaseUrl, base);
    EXPECT_EQ(h.state.doneCount, static_cast<std::int32_t>(files.size()));
    for (const auto& [path, content] : files) {
        std::string local = path;
        EXPECT_EQ(readFile(h.gameFolder + replaceAll(local, "\\", "/")), content);
    }
    // The log should hold nine requests, seven game files and two lists, and none may have been
    // answered with an error.
    for (const auto& line : nginx.log(files.size() + 2)) EXPECT_EQ(line.status, 200) << line.request;
}
#endif

TEST(UpdateRun, PrimaryDownWritesTheFallbackListAndAsksTheSecondary) {
    UpdateHarness h;
    h.fillGameFolder(30);
    h.primary.stop();
    h.secondary.addFile("/pc-update/loginFiles.txt", "{}");
    h.runUpdateWithWindow();

    // The primary cannot be asked, so the run falls back to a one-line list naming the secondary
    // and stores it where a served list would go.
    EXPECT_EQ(readFile(h.gameFolder + "updates.dat"), h.secondaryBase() + "\r\n");
    EXPECT_TRUE(requested(h.secondary, "/pc-update/loginFiles.txt?time="));
    EXPECT_EQ(h.state.currentBaseUrl, h.secondaryBase());
    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
}

TEST(UpdateRun, TheFirstBaseThatServesTheFileListIsKept) {
    UpdateHarness h;
    h.fillGameFolder(30);
    // This host runs but has no files. It comes after the base that works, so a request to it
    // would mean that the run went on searching after it had found a file list.
    testing_support::FakeUpdateHost third;
    const std::string down = "http://127.0.0.1:1/pc-update";  // nothing listens on port 1
    h.primary.addFile("/pc-update/updates.txt", down + "\r\n" + h.secondaryBase() + "\r\n" +
                                                    third.baseUrl() + "/pc-update\r\n");
    h.secondary.addFile("/pc-update/loginFiles.txt", manifestFor({{"new.dll", "fresh"}}));
    h.secondary.addFile("/pc-update/new.dll", "fresh");
    h.runUpdateWithWindow();

    EXPECT_EQ(h.state.currentBaseUrl, h.secondaryBase());
    EXPECT_FALSE(requested(third, "/pc-update/"));
    EXPECT_EQ(readFile(h.gameFolder + "new.dll"), "fresh");
    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
}

TEST(UpdateRun, NoHostServesTheFileListFinishesOnce) {
    UpdateHarness h;
    h.fillGameFolder(30);
    // The update list names the primary alone, so once its file list breaks off there is no other
    // base to try.
    h.primary.addFile("/pc-update/updates.txt", h.primaryBase() + "\n");
    h.primary.setFault("/pc-update/loginFiles.txt", Fault::dropMidBody());
    h.primary.addFile("/pc-update/loginFiles.txt", "{\"assets\":{}}");
    h.runUpdateWithWindow();

    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
    EXPECT_FALSE(h.state.downloadThreadHandle.joinable());
    EXPECT_EQ(h.state.updateList, UpdateList{h.primaryBase()});  // read again for next time
    EXPECT_FALSE(fs::exists(h.gameFolder + "loginFiles.dat"));
}

// A list longer than the run takes counts as not served, so a host cannot fill the disk or the
// memory with one; a list of exactly the limit is taken.
TEST(UpdateRun, AListOverItsLimitCountsAsNotServed) {
    // The size must not be smaller than the text, because resize would then cut the text off
    // instead of padding it.
    const auto padded = [](std::string text, std::size_t size) {
        text.resize(size, ' ');  // blanks after the text: still a valid list and manifest
        return text;
    };
    const std::string fileList = manifestFor({{"new.dll", "fresh"}});
    struct Case {
        std::size_t updateListOver, fileListOver;
        bool fromSecondary;
        std::size_t bases;  // in the update list the run ends with
    };
    // With nothing over, the 200-byte update list is accepted with its two bases and the primary
    // is used. At 201 bytes it is refused, and the fallback list has one base, the secondary. In
    // the last case the update list is accepted, but the primary's file list is one byte too long,
    // so the second base serves it.
    for (const Case c : {Case{0, 0, false, 2}, Case{1, 0, true, 1}, Case{0, 1, true, 2}}) {
        UpdateHarness h;
        h.fillGameFolder(30);
        h.state.hosts.updateListLimit = 200;
        h.state.hosts.fileListLimit = fileList.size() + 100;
        const std::string list = h.primaryBase() + "\r\n" + h.secondaryBase() + "\r\n";
        h.primary.addFile("/pc-update/updates.txt", padded(list, 200 + c.updateListOver));
        h.primary.addFile("/pc-update/loginFiles.txt",
                          padded(fileList, fileList.size() + 100 + c.fileListOver));
        h.secondary.addFile("/pc-update/loginFiles.txt", fileList);
        // Both hosts serve new.dll, so the download succeeds whichever base is chosen, and the
        // base itself is checked through currentBaseUrl.
        for (auto* host : {&h.primary, &h.secondary}) host->addFile("/pc-update/new.dll", "fresh");
        h.runUpdateWithWindow();

        const std::string label = std::to_string(c.updateListOver) + std::to_string(c.fileListOver);
        EXPECT_EQ(h.state.updateList.size(), c.bases) << label;
        EXPECT_EQ(h.state.currentBaseUrl, c.fromSecondary ? h.secondaryBase() : h.primaryBase())
            << label;
        EXPECT_EQ(readFile(h.gameFolder + "new.dll"), "fresh") << label;
        EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED)) << label;
    }
}

using UpdateRunDeathTest = ::testing::Test;

TEST_F(UpdateRunDeathTest, WithoutAGameFolderTheRunEndsWithTheConfigurationMessage) {
    // The threadsafe style starts the test program anew for the child process instead of going on
    // from a fork, which matters because the run starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The harness is built inside the lambda so that its window, hosts and threads belong to the
    // child process that is going to exit.
    const auto run = [] {
        UpdateHarness h;
#if defined(_WIN32)
        platform::overrideSpecialFoldersForTests(h.home.file("no/such/folder"), "");  // not made: no parent
#else
        ::setenv("XDG_DATA_HOME", "/proc/ll-no-such-folder", 1);  // cannot be created
#endif
        h.runUpdateWithWindow();
    };
    // The expected text is matched against what the child writes to standard error. The exit code
    // is 0 although the run has failed.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "提示: 获取升级配置文件失败");
}

TEST(BuildDownloadList, InstallerOnlyAboveFiftyMebibytes) {
    // The two files weigh total - 1 and 1 bytes. Exactly at the limit both are queued; one byte
    // more and the installer takes the place of both, so the limit itself still counts as allowed.
    for (const std::int64_t total : {kInstallerSizeLimit, kInstallerSizeLimit + 1}) {
        UpdateHarness h;
        h.home.write("data/QVTR/loginFiles.dat",
                     R"({"assets":{"big.pak":{"len":)" + std::to_string(total - 1) +
                         R"(,"md5":"x"},"one.dll":{"len":1,"md5":"y"}}})");
        ASSERT_EQ(buildDownloadList(h.state), total == kInstallerSizeLimit ? 2 : 1);
        if (total == kInstallerSizeLimit) {
            EXPECT_THAT(entryPaths(h.state), testing::UnorderedElementsAre("big.pak", "one.dll"));
        } else {
            EXPECT_THAT(entryPaths(h.state), ElementsAre("vorlInstall.exe"));
        }
        // buildDownloadList deletes the file list after reading it, in both cases.
        EXPECT_FALSE(fs::exists(h.gameFolder + "loginFiles.dat"));
    }
}

// With patches or packed copies listed, the rule weighs what will be fetched: the patch for the
// local version, else the packed copy, else the file.
TEST(BuildDownloadList, FiftyMebibytesCountWhatWillBeFetched) {
    ASSERT_TRUE(loadMd5Library());  // before the first digest below
    // The digest of the big.pak written below. A patch listed under this digest starts from the
    // installed version, while one under any other digest does not apply.
    const std::string local = md5Of("old big");
    const std::string digest = "0123456789abcdef0123456789abcdef";
    const auto form = [&](std::int64_t len) {
        return R"({"path":"f.zst","len":)" + std::to_string(len) + R"(,"md5":")" + digest + "\"}";
    };
    struct Case {
        const char* name;
        std::string forms;  // the big file's extra keys
        bool installer;
    };
    const std::int64_t half = kInstallerSizeLimit / 2;
    // The big file is listed at the limit and one.dll adds 1 byte. Taken whole, or with a patch
    // for another version, the sum is limit + 1 and the installer is queued. A local patch of 100
    // bytes gives 101, and a packed copy of half the limit gives half + 1, so the files stay. The
    // last row shows that an applicable patch is weighed first: it gives limit + 1, although the
    // packed copy would have given 2.
    const Case cases[] = {
        {"none", "", true},
        {"a patch from the local version", R"(,"patches":{")" + local + R"(":)" + form(100) + "}", false},
        {"a patch from another version", R"(,"patches":{")" + digest + R"(":)" + form(100) + "}", true},
        {"a packed copy within the limit", R"(,"packed":)" + form(half), false},
        {"a packed copy past it", R"(,"packed":)" + form(kInstallerSizeLimit), true},
        {"a patch past it before a small packed copy",
         R"(,"patches":{")" + local + R"(":)" + form(kInstallerSizeLimit) + R"(},"packed":)" + form(1), true},
    };
    for (const Case& c : cases) {
        UpdateHarness h;
        h.home.write("data/QVTR/big.pak", "old big");
        h.home.write("data/QVTR/loginFiles.dat",
                     R"({"assets":{"big.pak":{"len":)" + std::to_string(kInstallerSizeLimit) + R"(,"md5":")" +
                         digest + "\"" + c.forms + R"(},"one.dll":{"len":1,"md5":")" + digest + R"("}}})");
        // The count returned is the number of queued entries: the installer alone, or both files.
        ASSERT_EQ(buildDownloadList(h.state), c.installer ? 1 : 2) << c.name;
        if (c.installer) {
            EXPECT_THAT(entryPaths(h.state), ElementsAre("vorlInstall.exe")) << c.name;
        } else {
            EXPECT_THAT(entryPaths(h.state), testing::UnorderedElementsAre("big.pak", "one.dll")) << c.name;
        }
    }
}

TEST(BuildDownloadList, PathsThatLeaveTheGameFolderAreNotQueued) {
    UpdateHarness h;
    // Entries a to f are refused: they climb out, are absolute, name a drive, hold a ".." step or
    // name no file. Entry d is refused although it would resolve inside the game folder, so a ".."
    // step is enough by itself, with backslashes too. In entry g the two dots are part of the name
    // "b..c" and do no harm, and entry h shows that plain backslash paths are accepted and queued
    // unchanged.
    h.home.write("data/QVTR/loginFiles.dat", R"({"assets":{
        "a":{"path":"a/../../x.dll","len":1},
        "b":{"path":"/x.dll","len":1},
        "c":{"path":"c:x.dll","len":1},
        "d":{"path":"a\\..\\x.dll","len":1},
        "e":{"path":"..","len":1},
        "f":{"path":"dir/","len":1},
        "g":{"path":"a/b..c/x.dll","len":1,"md5":"m"},
        "h":{"path":"a\\b\\y.dll","len":1}}})");
    buildDownloadList(h.state);
    EXPECT_THAT(entryPaths(h.state), testing::UnorderedElementsAre("a/b..c/x.dll", "a\\b\\y.dll"));
    EXPECT_EQ(h.state.totalCount, 2);
    // The entry carries what the manifest promises for the file.
    for (const auto& e : h.state.downloadList) {
        if (e.path == "a/b..c/x.dll") {
            EXPECT_EQ(e.expectedSize, 1);
            EXPECT_EQ(e.expectedMd5, "m");
        }
    }
}

// A release that lists patches and packed copies is read, compared and queued by the reader of
// before as the same release without them: the new keys change no change, total or entry.
TEST(BuildDownloadList, PatchesAndPackedCopiesChangeNothingForTheOldReader) {
    ASSERT_TRUE(loadMd5Library());  // before the first digest below
    // The patch is listed under the digest of the a.dll that read() installs, so it is one that
    // would apply here.
    const std::string oldMd5 = md5Of("old a");
    const std::string forms =
        R"(,"patches":{")" + oldMd5 + R"(":{"path":"patches/n/o.zst","len":9,"md5":"0123456789abcdef0123456789abcdef"}},)"
        R"("packed":{"path":"packed/n.zst","len":7,"md5":"0123456789abcdef0123456789abcdef"})";
    // Both variants describe the same three files: a.dll is changed, with the same length but
    // another digest, b.dll is equal to the local copy, and c.dll is new. Only the extra keys
    // differ.
    const auto release = [&](bool withForms) {
        const std::string extra = withForms ? forms : "";
        return R"({"assets":{"a.dll":{"len":5,"md5":")" + md5Of("new a") + "\"" + extra +
               R"(},"b.dll":{"len":5,"md5":")" + md5Of("same!") + "\"" + extra +
               R"(},"c.dll":{"len":3,"md5":")" + md5Of("new") + "\"" + extra + "}}}";
    };
    // Built from tuples so that the results can be sorted and compared as a whole. The entries
    // include the package flag, which shows that no entry turns into a packed one.
    struct Seen {
        std::vector<std::tuple<std::string, std::int64_t, std::string, bool>> entries;
        std::vector<std::tuple<std::string, std::int64_t, std::string>> changes;
        std::int64_t total = 0;
        std::int32_t count = 0;
    };
    // Looks at a release twice in a fresh game folder: first through genDiff on the parsed
    // manifest, then through buildDownloadList on the same text as a file. The results are sorted
    // because their order is not part of the comparison.
    const auto read = [&](bool withForms) {
        UpdateHarness h;
        h.home.write("data/QVTR/a.dll", "old a");
        h.home.write("data/QVTR/b.dll", "same!");
        Seen seen;
        ModuleManifest manifest;
        manifest.loadText(release(withForms));
        for (const auto& [key, change] : genDiff(manifest)) seen.changes.emplace_back(key, change.len, change.md5);
        std::sort(seen.changes.begin(), seen.changes.end());
        seen.total = manifest.totalSize;
        h.home.write("data/QVTR/loginFiles.dat", release(withForms));
        seen.count = buildDownloadList(h.state);
        for (const auto& e : h.state.downloadList) {
            seen.entries.emplace_back(e.path, e.expectedSize, e.expectedMd5, e.package);
        }
        std::sort(seen.entries.begin(), seen.entries.end());
        return seen;
    };
    const Seen before = read(false);
    const Seen now = read(true);
    // Fixed numbers come first, so two equally empty results could not pass as equal. The changes
    // are a.dll and c.dll, and their lengths 5 + 3 make the total of 8; b.dll adds nothing.
    EXPECT_EQ(before.changes.size(), 2u);
    EXPECT_EQ(now.changes, before.changes);
    EXPECT_EQ(before.total, 8);
    EXPECT_EQ(now.total, before.total);
    EXPECT_EQ(now.count, 2);
    EXPECT_EQ(now.entries, before.entries);
}

// A publisher's key pair of the test's own, which the engine trusts, and a stranger's.
class ListSigner {
public:
#if defined(_WIN32)
    // The publisher's tools are Linux programs: Windows tests sign with keys of their own.
    ListSigner() = default;
    const platform::SigningPublicKey& publicKey() const { return own_.publicKey(); }
#else
    ListSigner() {
        std::string error;
        EXPECT_TRUE(signing::generateKeyPair(keys_.file("own.key"), keys_.file("own.pub"), error)) << error;
        EXPECT_TRUE(signing::generateKeyPair(keys_.file("other.key"), keys_.file("other.pub"), error)) << error;
        publicKey_ = signing::readPublicKeyFile(keys_.file("own.pub"), error).value_or(platform::SigningPublicKey{});
    }
    const platform::SigningPublicKey& publicKey() const { return publicKey_; }
#endif

    // Serves `text` as `list` on `host` with a signature (as release `sequence`, by the own key
    // unless `foreign`, until `expires`); with `sequence` none, without one.
    void serve(testing_support::FakeUpdateHost& host, const std::string& list, const std::string& text,
               std::optional<std::int64_t> sequence, bool foreign = false,
               std::optional<std::int64_t> expires = std::nullopt) {
        host.addFile("/pc-update/" + list, text);
        // With no sequence the list stays on the host without a ".sig" beside it, which is how the
        // tests make an unsigned list.
        if (!sequence) return;
#if defined(_WIN32)
        const testing_support::SodiumListSigner& key = foreign ? other_ : own_;
        ASSERT_TRUE(key.ok());
        host.addFile("/pc-update/" + list + ".sig", key.signatureFor(list, text, *sequence, expires));
#else
        // The list's name is handed to the signer apart from the file's path, because the
        // signature is made for the name under which the list is served. The signer writes its
        // result beside the file as ".sig", and that is then put on the host.
        const std::string file = keys_.write("lists/" + list, text);
        std::string error;
        ASSERT_TRUE(signing::signListFile(file, list, *sequence, expires,
                                          keys_.file(foreign ? "other.key" : "own.key"), error))
            << error;
        host.addFile("/pc-update/" + list + ".sig", readFile(file + ".sig"));
#endif
    }

private:
#if defined(_WIN32)
    testing_support::SodiumListSigner own_;
    testing_support::SodiumListSigner other_;
#else
    // serve reads the key files from this folder each time it signs, so the folder has to last as
    // long as the signer.
    testing_support::TempFolder keys_;
    platform::SigningPublicKey publicKey_{};
#endif
};

// Looks at the top level only and leaves out directories, so the "old" folder made by
// fillGameFolder does not appear in the result.
std::set<std::string> gameFolderNames(const std::string& game) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(platform::toFilesystemPath(game))) {
        if (!item.is_directory()) names.insert(item.path().filename().string());
    }
    return names;
}

// With release keys, signed lists are taken, their signatures asked for with the lists' own
// query, and the release's sequence kept; nothing of the signatures stays in the game folder.
TEST(SignedUpdateRun, TakesSignedListsAndKeepsTheirSequence) {
    UpdateHarness h;
    ListSigner signer;
    // The harness starts with an empty trust root, under which lists are accepted unsigned.
    // Setting a key before the run is what turns the signature checks on.
    h.state.hosts.firstRoot.releaseKeys = {signer.publicKey()};
    h.fillGameFolder(30);
    signer.serve(h.primary, "updates.txt", h.primaryBase() + "\r\n" + h.secondaryBase() + "\r\n", 3);
    signer.serve(h.primary, "loginFiles.txt", manifestFor({{"new.dll", "fresh"}}), 3);
    h.primary.addFile("/pc-update/new.dll", "fresh");
    h.runUpdateWithWindow();

    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
    EXPECT_EQ(readFile(h.gameFolder + "new.dll"), "fresh");
    // The sequence is kept separately for each list, under the list's name. It is read back from
    // the game folder, so the harness must still be alive here.
    EXPECT_EQ(readAcceptedReleases().releases, (AcceptedReleases{{"loginFiles.txt", 3}, {"updates.txt", 3}}));
    // The set is exact: a leftover signature, temporary file or loginFiles.dat would show up as an
    // extra name.
    EXPECT_EQ(gameFolderNames(h.gameFolder),
              (std::set<std::string>{std::string(kDigestRecordName), "new.dll", "releases.dat", "updates.dat"}));
    // The file list's signature repeats its minute stamp and seconds. The update list has no
    // stamp, so its signature carries the seconds alone.
    const std::regex fileListSignature(R"(/pc-update/loginFiles\.txt\.sig\?time=\d{12}\?-?\d+)");
    const std::regex updateListSignature(R"(/pc-update/updates\.txt\.sig\?-?\d+)");
    int signatures = 0;
    for (const auto& t : h.primary.targets()) {
        signatures += std::regex_match(t, fileListSignature) || std::regex_match(t, updateListSignature);
    }
    EXPECT_EQ(signatures, 2);
}

// The lists are asked for in gzip, and only they: a host that serves their twins, or one that
// ignores the offer, gives the same run; the signature checks the decoded bytes; a twin that does
// not decode, or decodes past the list's ceiling, or to another list, is a list not served (or
// refused) there, and the run takes the secondary's.
TEST(SignedUpdateRun, ListsComeInGzipWhereTheHostHasThemAndAreCheckedDecoded) {
    enum class Twin { None, Plain, Broken, Bomb, OtherList };
    struct Case {
        const char* what;
        Twin twin;
        bool fromSecondary;
    };
    for (const Case c : {Case{"host ignores the offer", Twin::None, false}, Case{"twins served", Twin::Plain, false},
                         Case{"broken twin", Twin::Broken, true}, Case{"twin past the ceiling", Twin::Bomb, true},
                         Case{"twin of another list", Twin::OtherList, true}}) {
        UpdateHarness h;
        ListSigner signer;
        h.state.hosts.firstRoot.releaseKeys = {signer.publicKey()};
        h.fillGameFolder(30);
        const std::string fileList = manifestFor({{"new.dll", "fresh"}});
        // The room of 4096 bytes lets the genuine list through, while the oversized twin decodes
        // to the list plus 16 MiB of blanks, far past this limit.
        h.state.hosts.fileListLimit = fileList.size() + 4096;
        const std::string updateList = h.primaryBase() + "\r\n" + h.secondaryBase() + "\r\n";
        signer.serve(h.primary, "updates.txt", updateList, 3);
        signer.serve(h.primary, "loginFiles.txt", fileList, 3);
        signer.serve(h.secondary, "loginFiles.txt", fileList, 3);
        // The update list's twin is intact in every case where twins are served, so a refusal can
        // come only from the file list.
        h.primary.addFile("/pc-update/updates.txt.gz", *gzipList(updateList));
        // The broken twin is a gzip stream cut after 40 bytes. The twin of another list decodes
        // without error and has the same length as the real one, since "evil!" and "fresh" both
        // have five letters, so only the signature over the decoded text can tell them apart.
        const std::map<Twin, std::string> twins = {
            {Twin::Plain, *gzipList(fileList)},
            {Twin::Broken, gzipList(fileList)->substr(0, 40)},
            {Twin::Bomb, *gzipList(fileList + std::string(std::size_t{16} << 20, ' '))},
            {Twin::OtherList, *gzipList(manifestFor({{"new.dll", "evil!"}}))},
        };
        if (c.twin != Twin::None) h.primary.addFile("/pc-update/loginFiles.txt.gz", twins.at(c.twin));
        // Switched off, the host sends the plain lists although the request offers gzip.
        h.primary.serveCompressedTwins(c.twin != Twin::None);
        for (auto* host : {&h.primary, &h.secondary}) host->addFile("/pc-update/new.dll", "fresh");
        h.runUpdateWithWindow();

        EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED)) << c.what;
        EXPECT_EQ(h.state.currentBaseUrl, c.fromSecondary ? h.secondaryBase() : h.primaryBase()) << c.what;
        EXPECT_EQ(readFile(h.gameFolder + "new.dll"), "fresh") << c.what;
        // What is stored is the decoded list, so later reads need not know how it was transferred.
        EXPECT_EQ(readFile(h.gameFolder + "updates.dat"), updateList) << c.what;
        // Every request for a list offers gzip; no other request does.
        for (auto* host : {&h.primary, &h.secondary}) {
            const std::vector<std::string> targets = host->targets();
            const std::vector<std::string> offers = host->acceptEncodings();
            // The two lists are read in parallel by index, so their lengths must agree before the
            // loop.
            ASSERT_EQ(targets.size(), offers.size());
            for (std::size_t i = 0; i < targets.size(); ++i) {
                // The query is cut off so that the name can be compared whole. Signature requests
                // end in ".sig" and so count as other requests, which must not offer gzip.
                const std::string path = targets[i].substr(0, targets[i].find('?'));
                const bool list = path == "/pc-update/updates.txt" || path == "/pc-update/loginFiles.txt";
                EXPECT_EQ(offers[i], list ? "gzip" : "") << c.what << ": " << targets[i];
            }
        }
    }
}

// A list without a valid signature counts as one the host did not serve: the update list's
// fallback to the secondary host, or the next base for the file list (also when probing for the
// installer). A list of a release as old as the one kept is taken.
TEST(SignedUpdateRun, AListWithoutAValidSignatureIsOneTheHostDidNotServe) {
    // Inside this test the name hides testing_support::Fault; the values here are ways to spoil
    // the lists or the stored state, not faults of the connection.
    enum class Fault { UnsignedUpdateList, ForeignFileList, OlderFileList, SameRelease, SignatureOverCeiling, DamagedState,
                       UnsignedProbe };
    struct Case {
        const char* what;
        Fault fault;
        bool fromSecondary;
    };
    for (const Case c : {Case{"unsigned update list", Fault::UnsignedUpdateList, true},
                         Case{"file list by a stranger's key", Fault::ForeignFileList, true},
                         Case{"older file list", Fault::OlderFileList, true},
                         Case{"the release kept", Fault::SameRelease, false},
                         Case{"signature over its ceiling", Fault::SignatureOverCeiling, true},
                         Case{"damaged state", Fault::DamagedState, false},
                         Case{"not installed: unsigned probe", Fault::UnsignedProbe, true}}) {
        UpdateHarness h;
        ListSigner signer;
        testing_support::CapturedDebugOutput debug;
        h.state.hosts.firstRoot.releaseKeys = {signer.publicKey()};
        // With no files in the game folder the run only probes for the file list and then fetches
        // the installer. The probe must refuse an unsigned list as well.
        const bool installed = c.fault != Fault::UnsignedProbe;
        if (installed) h.fillGameFolder(30);
        fs::create_directories(h.gameFolder);
        // Release 5 of the file list counts as already accepted, which makes 4 too old and 5 just
        // new enough.
        h.home.write("data/QVTR/releases.dat", formatAcceptedReleases({{"loginFiles.txt", 5}}));
        if (c.fault == Fault::DamagedState) h.home.write("data/QVTR/releases.dat", "LoginLoader accepted releases v1\n");
        // Signatures without an expiry fit; the primary's file list's, with one, does not.
        if (c.fault == Fault::SignatureOverCeiling) h.state.hosts.signatureLimit = formatListSignature({}).size();

        signer.serve(h.primary, "updates.txt", h.primaryBase() + "\r\n" + h.secondaryBase() + "\r\n",
                     c.fault == Fault::UnsignedUpdateList ? std::nullopt : std::optional<std::int64_t>(5));
        const std::string fileList = manifestFor({{"new.dll", "fresh"}});
        // The damaged state is paired with sequence 1, which would be refused if release 5 were
        // still known. That it is accepted shows that a damaged record counts as holding no
        // releases.
        const std::int64_t primarySequence = c.fault == Fault::OlderFileList ? 4 : c.fault == Fault::DamagedState ? 1 : 5;
        signer.serve(h.primary, "loginFiles.txt", fileList,
                     c.fault == Fault::UnsignedProbe ? std::nullopt : std::optional<std::int64_t>(primarySequence),
                     c.fault == Fault::ForeignFileList,
                     c.fault == Fault::SignatureOverCeiling ? std::optional<std::int64_t>(std::time(nullptr) + 86400)
                                                            : std::nullopt);
        // The secondary's release is 6 in every case, a number the primary does not use, so the
        // sequence kept at the end also tells whose file list was accepted.
        signer.serve(h.secondary, "loginFiles.txt", fileList, 6);
        for (auto* host : {&h.primary, &h.secondary}) {
            host->addFile("/pc-update/new.dll", "fresh");
            host->addFile("/pc-update/vorlInstall.exe", "installer");
        }
        h.runUpdateWithWindow();

        EXPECT_EQ(h.state.currentBaseUrl, c.fromSecondary ? h.secondaryBase() : h.primaryBase()) << c.what;
        EXPECT_THAT(h.messages(), ElementsAre(installed ? UM_UPDATE_FINISHED : UM_RUN_INSTALLER)) << c.what;
        if (installed) {
            EXPECT_EQ(readFile(h.gameFolder + "new.dll"), "fresh") << c.what;
            // Game files come from the base whose file list was accepted, so the other host must
            // not have been asked for new.dll.
            EXPECT_FALSE(requested(c.fromSecondary ? h.primary : h.secondary, "/pc-update/new.dll")) << c.what;
            // The kept sequence follows the accepted list: 6 from the secondary, otherwise 1 after
            // a damaged record or the unchanged 5.
            EXPECT_EQ(readAcceptedReleases().releases.at("loginFiles.txt"),
                      c.fromSecondary ? 6 : c.fault == Fault::DamagedState ? 1 : 5)
                << c.what;
        }
        // Only a refused update list is replaced by the one-line fallback. A refused file list
        // leaves the stored update list with both bases.
        EXPECT_EQ(readFile(h.gameFolder + "updates.dat"),
                  c.fault == Fault::UnsignedUpdateList ? h.secondaryBase() + "\r\n"
                                                       : h.primaryBase() + "\r\n" + h.secondaryBase() + "\r\n")
            << c.what;
        // The line about a refusal must appear exactly when the run moved to the secondary. A
        // damaged record is reported in words of its own and does not count as a refusal.
        const bool refusedLine = debug.all().find(" is not taken: ") != std::string::npos;
        EXPECT_EQ(refusedLine, c.fromSecondary) << c.what << "\n" << debug.all();
        EXPECT_EQ(debug.all().find("releases.dat is damaged") != std::string::npos, c.fault == Fault::DamagedState)
            << c.what;
    }
}

// No base serves a file list with a valid signature: the run ends as when no host serves one,
// without fetching a file, and says why.
TEST(SignedUpdateRun, NoValidFileListAnywhereFinishesOnceWithNothingFetched) {
    UpdateHarness h;
    ListSigner signer;
    testing_support::CapturedDebugOutput debug;
    h.state.hosts.firstRoot.releaseKeys = {signer.publicKey()};
    h.fillGameFolder(30);
    // The update list itself is valid, so the run does get as far as asking both bases for their
    // file lists.
    signer.serve(h.primary, "updates.txt", h.primaryBase() + "\r\n" + h.secondaryBase() + "\r\n", 1);
    // The two file lists fail for different reasons: the primary's has no signature, and the
    // secondary's is signed by the stranger's key. This lets the messages below be told apart by
    // host.
    signer.serve(h.primary, "loginFiles.txt", manifestFor({{"new.dll", "fresh"}}), std::nullopt);
    signer.serve(h.secondary, "loginFiles.txt", manifestFor({{"new.dll", "fresh"}}), 1, true);
    // The file could be had from both hosts, so finding no request for it shows that the run did
    // not ask, rather than that the download failed.
    for (auto* host : {&h.primary, &h.secondary}) host->addFile("/pc-update/new.dll", "fresh");
    h.runUpdateWithWindow();

    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
    EXPECT_FALSE(h.state.downloadThreadHandle.joinable());
    EXPECT_FALSE(requested(h.primary, "/pc-update/new.dll"));
    EXPECT_FALSE(requested(h.secondary, "/pc-update/new.dll"));
    EXPECT_FALSE(fs::exists(h.gameFolder + "new.dll"));
    EXPECT_FALSE(fs::exists(h.gameFolder + "loginFiles.dat"));
    // A reason is logged for each base that was refused, and a closing line sums up that no host
    // was left.
    EXPECT_THAT(debug.all(), testing::HasSubstr("fetchList: loginFiles.txt from " + h.primaryBase() +
                                                " is not taken: no signature served\n"));
    EXPECT_THAT(debug.all(), testing::HasSubstr("fetchList: loginFiles.txt from " + h.secondaryBase() +
                                                " is not taken: signed by a key this build does not trust\n"));
    EXPECT_THAT(debug.all(), testing::HasSubstr("fetchUpdateConfig: no host served a file list with a valid signature"));
}

}  // namespace

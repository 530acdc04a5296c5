#include "update/download_phase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "manifest/digest_record.h"
#include "platform/file_state.h"
#include "platform/file_system.h"
#include "shell/window_messages.h"
#include "tests/fixtures/immutable_file.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/update/update_harness.h"
#include "update/download_progress.h"
#include "update/entry_fetch.h"
#include "update/partial_note.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing_support::Fault;
using testing_support::md5Of;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::UpdateHarness;

DownloadEntry entry(const std::string& path, DownloadState state = DownloadState::Pending) {
    return DownloadEntry{path, state, -1, {}};
}

void queue(UpdateHarness& h, std::vector<DownloadEntry> entries) {
    h.state.currentBaseUrl = h.primaryBase();
    h.state.downloadList = std::move(entries);
    h.state.totalCount = static_cast<std::int32_t>(h.state.downloadList.size());
}

// `fault` for the first `times` requests only; the host clears it itself, so no request races
// a test thread that would clear it.
Fault firstRequests(Fault fault, int times) {
    fault.times = times;
    return fault;
}

TEST(DownloadPhase, ClosingMessageDependsOnTheListAlone) {
    const std::vector<std::pair<std::vector<std::string>, std::uint32_t>> cases = {
        {{"vorlInstall.exe"}, UM_RUN_INSTALLER},
        {{"game.dll"}, UM_UPDATE_FINISHED},
        {{"game.dll", "vorlInstall.exe"}, UM_UPDATE_FINISHED},
        {{"VorlInstall.exe"}, UM_UPDATE_FINISHED},
    };
    for (const auto& [paths, expected] : cases) {
        UpdateHarness h;
        std::vector<DownloadEntry> entries;
        for (const auto& p : paths) {
            h.primary.addFile("/pc-update/" + p, "body of " + p);
            entries.push_back(entry(p));
        }
        queue(h, entries);
        h.runDownloadPhaseWithWindow();
        EXPECT_THAT(h.messages(), ElementsAre(expected)) << paths.front();
        EXPECT_EQ(h.state.doneCount, static_cast<std::int32_t>(paths.size()));
        for (const auto& p : paths) EXPECT_EQ(readFile(h.gameFolder + p), "body of " + p);
    }
}

// The installer's signature is no manifest entry: it comes with the installer when the host has
// it, and its absence is left to the start, which refuses an unsigned installer.
TEST(DownloadPhase, TheInstallerBringsItsSignatureWhenTheHostHasOne) {
    const std::string signature(64, 's');
    for (const bool served : {true, false}) {
        UpdateHarness h;
        h.primary.addFile("/pc-update/vorlInstall.exe", "installer");
        if (served) h.primary.addFile("/pc-update/vorlInstall.exe.sig", signature);
        queue(h, {entry("vorlInstall.exe")});
        h.runDownloadPhaseWithWindow();
        EXPECT_THAT(h.messages(), ElementsAre(UM_RUN_INSTALLER)) << served;
        EXPECT_EQ(readFile(h.gameFolder + "vorlInstall.exe"), "installer");
        EXPECT_EQ(fs::exists(h.gameFolder + "vorlInstall.exe.sig"), served);
        if (served) {
            EXPECT_EQ(readFile(h.gameFolder + "vorlInstall.exe.sig"), signature);
        }
    }
}

TEST(DownloadPhase, OneFileShowsItsBytesAndHundredWhileTheSizeIsUnknown) {
    for (const bool chunked : {false, true}) {
        UpdateHarness h;
        h.primary.addFile("/pc-update/big.bin", std::string(4 << 20, 'b'));
        // A known length pauses after half the body, so a report falls in the middle however
        // fast the machine is.
        h.primary.setFault("/pc-update/big.bin",
                           chunked ? Fault::chunked()
                                   : Fault::stallMidBody(std::chrono::milliseconds(1500)));
        queue(h, {entry("big.bin")});
        h.runDownloadPhaseWithWindow();
        const auto statuses = h.statuses();
        ASSERT_FALSE(statuses.empty());
        std::set<std::string> texts;
        for (const auto& s : statuses) {
            EXPECT_EQ(s.tip, "正在下载资源");
            texts.insert(s.progress);
        }
        EXPECT_TRUE(texts.count("（100%）"));
        if (chunked) {
            EXPECT_EQ(texts, std::set<std::string>{"（100%）"});
        } else {
            EXPECT_TRUE(texts.count("（50%）")) << "the percentage follows the bytes";
        }
    }
}

// One file after another (the build setting 1): in list order, and the percentage is the share of
// files fetched, still while a file is under way.
TEST(DownloadPhase, TenFilesShowTheShareOfFilesFetched) {
    UpdateHarness h;
    h.state.downloadWorkers = 1;
    std::vector<DownloadEntry> entries;
    std::vector<std::string> requested;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "f" + std::to_string(i);
        h.primary.addFile("/pc-update/" + name, std::string(256 << 10, 'x'));
        entries.push_back(entry(name));
        requested.push_back("/pc-update/" + name);
    }
    queue(h, entries);
    h.runDownloadPhaseWithWindow();
    std::vector<std::string> paths;
    for (const std::string& target : h.primary.targets()) {
        paths.push_back(target.substr(0, target.find('?')));
    }
    EXPECT_EQ(paths, requested);
    bool fourthSeen = false;
    for (const auto& s : h.statuses()) {
        EXPECT_EQ(s.progress, "（" + std::to_string(s.doneCount * 10) + "%）");
        fourthSeen = fourthSeen || s.doneCount == 3;
    }
    EXPECT_TRUE(fourthSeen);
    EXPECT_EQ(h.state.doneCount, 10);
}

// The files' bodies pause half way, so that all four requests are in before any file is whole:
// one after another, the second request would wait for the first file.
TEST(DownloadPhase, SeveralFilesAreFetchedAtOnce) {
    UpdateHarness h;
    h.state.downloadWorkers = 4;
    std::vector<DownloadEntry> entries;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "f" + std::to_string(i);
        h.primary.addFile("/pc-update/" + name, std::string(1000, 'a' + i));
        h.primary.setFault("/pc-update/" + name, Fault::stallMidBody(std::chrono::seconds(3)));
        entries.push_back(DownloadEntry{name, DownloadState::Pending, 1000,
                                        md5Of(std::string(1000, 'a' + i))});
    }
    queue(h, entries);
    std::atomic<std::uint64_t> sentWhenAllAsked{UINT64_MAX};
    std::thread watcher([&h, &sentWhenAllAsked] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (h.primary.requests().size() < 4 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sentWhenAllAsked = h.primary.bodyBytesSent();
    });
    h.runDownloadPhaseWithWindow();
    watcher.join();

    // Each file's first half at most: one after another, three whole files would have come first.
    EXPECT_LE(sentWhenAllAsked, 4 * 500u) << "a file was whole when the fourth was asked for";
    EXPECT_EQ(h.primary.requests().size(), 4u);
    EXPECT_EQ(h.state.doneCount, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.state.downloadList[i].state, DownloadState::Done);
        EXPECT_EQ(readFile(h.gameFolder + "f" + std::to_string(i)), std::string(1000, 'a' + i));
    }
    EXPECT_EQ(loadDigestRecord(h.gameFolder).entries.size(), 4u);
    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
}

// Two entries that name one file share its partial file: the second waits for the first.
TEST(DownloadPhase, OneFileIsNeverFetchedTwiceAtOnce) {
    UpdateHarness h;
    h.state.downloadWorkers = 4;
    h.primary.addFile("/pc-update/x.dll", std::string(1000, 'x'));
    h.primary.setFault("/pc-update/x.dll", Fault::stallBeforeBody(std::chrono::seconds(1)));
    h.primary.addFile("/pc-update/y.dll", "y");
    const DownloadEntry x{"x.dll", DownloadState::Pending, 1000, md5Of(std::string(1000, 'x'))};
    DownloadEntry sameX = x;
    sameX.path = "./x.dll";
    queue(h, {x, sameX, entry("y.dll")});
    std::atomic<std::uint64_t> sentAtSecondAsk{0};
    std::thread watcher([&h, &sentAtSecondAsk] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto asksForX = [&h] {
            const auto targets = h.primary.targets();
            return std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
                return t.find("x.dll") != std::string::npos;
            });
        };
        while (asksForX() < 2 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sentAtSecondAsk = h.primary.bodyBytesSent();
    });
    h.runDownloadPhaseWithWindow();
    watcher.join();

    EXPECT_GE(sentAtSecondAsk, 1000u) << "the second asked for the file while the first fetched it";
    EXPECT_EQ(readFile(h.gameFolder + "x.dll"), std::string(1000, 'x'));
    EXPECT_EQ(h.state.doneCount, 3);
    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
}

// Several at once, the percentage also counts the bytes of every file under way: with two of
// three files fetched and the third half way, it reads 83 (one after another it never would).
TEST(DownloadPhase, SeveralAtOnceCountTheBytesOfEveryFileUnderWay) {
    UpdateHarness h;
    h.state.downloadWorkers = 3;
    h.primary.addFile("/pc-update/slow", std::string(100000, 's'));
    h.primary.setFault("/pc-update/slow", Fault::stallMidBody(std::chrono::seconds(3)));
    h.primary.addFile("/pc-update/a", "a");
    h.primary.addFile("/pc-update/b", "b");
    queue(h, {entry("slow"), entry("a"), entry("b")});
    h.runDownloadPhaseWithWindow();
    std::set<std::string> texts;
    for (const auto& s : h.statuses()) {
        EXPECT_EQ(s.tip, "正在下载资源");
        texts.insert(s.progress);
    }
    EXPECT_TRUE(texts.count("（83%）")) << *texts.rbegin();
    EXPECT_EQ(h.state.doneCount, 3);
}

TEST(DownloadPhase, ProgressOfSeveralFilesAtOnce) {
    const std::vector<FileProgress> underWay = {{50, 100}, {7, 0}, {300, 200}, {1, 3}};
    EXPECT_EQ(progressTextOfMany(10, 3, underWay), "（48%）");  // (300 + 50 + 0 + 100 + 33) / 10
    EXPECT_EQ(progressTextOfMany(10, 3, {}), "（30%）");
    EXPECT_EQ(progressTextOfMany(4, 4, {}), "（100%）");
    EXPECT_EQ(progressTextOfMany(0, 0, underWay), "（0%）");
    // One file in the list: the share of its bytes, and 100 while its size is unknown.
    EXPECT_EQ(progressTextOfMany(1, 0, {{25, 100}}), "（25%）");
    EXPECT_EQ(progressTextOfMany(1, 0, {{25, 0}}), "（100%）");
}

TEST(DownloadPhase, BackslashPathsAreRequestedWithSlashes) {
    UpdateHarness h;
    h.primary.addFile("/pc-update/sub/dir/x.dll", "x");
    queue(h, {entry("sub\\dir\\x.dll")});
    h.runDownloadPhaseWithWindow();
    EXPECT_EQ(readFile(h.gameFolder + "sub/dir/x.dll"), "x");
    ASSERT_EQ(h.primary.targets().size(), 1u);
    EXPECT_EQ(h.primary.targets()[0].rfind("/pc-update/sub/dir/x.dll?", 0), 0u);
}

TEST(DownloadPhase, DoneEntriesAreSkippedAndCountNothing) {
    UpdateHarness h;
    h.primary.addFile("/pc-update/b", "b");
    queue(h, {entry("a", DownloadState::Done), entry("b")});
    h.runDownloadPhaseWithWindow();
    EXPECT_EQ(h.state.doneCount, 1);
    EXPECT_TRUE(h.state.allDone);
    EXPECT_FALSE(fs::exists(h.gameFolder + "a"));
    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
}

TEST(DownloadPhase, FailsTwiceThenSucceeds) {
    UpdateHarness h;
    h.home.write("data/QVTR/x.dll", "old but good");
    h.primary.addFile("/pc-update/x.dll", "new");
    h.primary.addFile("/pc-update/y.dll", "y");
    h.primary.setFault("/pc-update/x.dll", firstRequests(Fault::withStatus(503), 2));
    queue(h, {entry("x.dll"), entry("y.dll")});
    h.runDownloadPhaseWithWindow();

    EXPECT_EQ(h.primary.targets().size(), 4u);  // x three times, y once
    EXPECT_EQ(readFile(h.gameFolder + "x.dll"), "new");
    EXPECT_EQ(h.state.doneCount, 2);
    EXPECT_EQ(h.state.downloadList[0].state, DownloadState::Done);
    EXPECT_FALSE(fs::exists(h.gameFolder + "x.dll.part"));
}

TEST(DownloadPhase, ABodyThatDoesNotMatchTheManifestIsFetchedAgain) {
    UpdateHarness h;
    h.home.write("data/QVTR/x.dll", "old but good");
    h.primary.addFile("/pc-update/x.dll", "right");
    h.primary.setFault("/pc-update/x.dll", firstRequests(Fault::withStatus(200, "wrong"), 1));
    queue(h, {DownloadEntry{"x.dll", DownloadState::Pending, 5, md5Of("right")}});
    h.runDownloadPhaseWithWindow();

    EXPECT_EQ(h.primary.targets().size(), 2u);
    EXPECT_EQ(readFile(h.gameFolder + "x.dll"), "right");
    // No partial file left behind; the digest record holds what was checked.
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(platform::toFilesystemPath(h.gameFolder))) {
        names.insert(item.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"x.dll", std::string(kDigestRecordName)}));
}

// What was fetched, checked against its digest and put in place need not be read at the next
// start; what was not checked is left to the comparison.
TEST(DownloadPhase, TheDigestRecordHoldsWhatWasFetchedAndChecked) {
    UpdateHarness h;
    h.primary.addFile("/pc-update/checked.dll", "right");
    h.primary.addFile("/pc-update/unchecked.dll", "any");
    queue(h, {DownloadEntry{"checked.dll", DownloadState::Pending, 5, md5Of("right")},
              entry("unchecked.dll")});
    h.runDownloadPhaseWithWindow();

    const DigestRecord record = loadDigestRecord(h.gameFolder);
    ASSERT_EQ(record.entries.count("checked.dll"), 1u);
    const RecordedDigest& checked = record.entries.at("checked.dll");
    EXPECT_EQ(checked.state, *platform::regularFileState(h.gameFolder + "checked.dll"));
    EXPECT_EQ(digestText(checked.md5), md5Of("right"));
    EXPECT_EQ(record.entries.size(), 1u);
}

// A large file whose transfer breaks off again and again arrives in pieces, each asking only for
// the rest: the host sends it about once in all.
TEST(DownloadPhase, AnInterruptedFileIsContinuedNotFetchedAgain) {
    UpdateHarness h;
    std::string bytes(8 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    h.primary.addFile("/pc-update/big.pak", bytes);
    h.primary.setFault("/pc-update/big.pak", Fault::dropMidBody(3));
    queue(h, {DownloadEntry{"big.pak", DownloadState::Pending,
                            static_cast<std::int64_t>(bytes.size()), md5Of(bytes)}});
    h.runDownloadPhaseWithWindow();

    EXPECT_TRUE(readFile(h.gameFolder + "big.pak") == bytes) << "stored file differs";
    EXPECT_EQ(h.primary.requests().size(), 4u);
    // Starting over every time would have sent 2.5 times the file.
    EXPECT_LE(h.primary.bodyBytesSent(), bytes.size() + bytes.size() / 20);
    EXPECT_FALSE(fs::exists(h.gameFolder + "big.pak.part"));
    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
}

// The file changes on the host between two attempts. An honest host answers the guarded range
// request with the whole new file; one that keeps the old ETag sends the new file's tail, and only
// the check of the whole file, kept part included, finds that out.
TEST(DownloadPhase, AFileChangedBetweenAttemptsStartsOverAndEndsRight) {
    for (const bool etagKept : {false, true}) {
        SCOPED_TRACE(etagKept ? "the host keeps the old ETag" : "the ETag follows the file");
        UpdateHarness h;
        const std::string before(4 << 20, 'a');
        const std::string after(4 << 20, 'b');
        h.primary.addFile("/pc-update/x.pak", before);
        h.primary.setFault("/pc-update/x.pak", Fault::dropMidBody(1));
        if (etagKept) h.primary.setEtag("/pc-update/x.pak", "\"fixed\"");
        // The new release lands while the download phase waits before its second attempt.
        std::thread publisher([&h, &after, half = before.size() / 2] {
            while (h.primary.bodyBytesSent() < half) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            h.primary.addFile("/pc-update/x.pak", after);
        });
        queue(h, {DownloadEntry{"x.pak", DownloadState::Pending,
                                static_cast<std::int64_t>(after.size()), md5Of(after)}});
        h.runDownloadPhaseWithWindow();
        publisher.join();

        EXPECT_TRUE(readFile(h.gameFolder + "x.pak") == after) << "stored file differs";
        EXPECT_EQ(h.primary.requests().size(), etagKept ? 3u : 2u);
        EXPECT_EQ(h.primary.bodyBytesSent(),
                  before.size() / 2 + (etagKept ? after.size() / 2 : 0) + after.size());
        EXPECT_FALSE(fs::exists(h.gameFolder + "x.pak.part"));
    }
}

std::string noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) ^ (i >> 9));
    return bytes;
}

// A new phase (a new state, as a new process has) continues what an earlier run left only when
// the list and the host still describe the same file; otherwise it starts afresh, and in every
// case only the right file is placed.
TEST(DownloadPhase, APartialFileOfAnEarlierRunIsContinuedOnlyForTheSameFile) {
    const std::string before = noise(1 << 20, 1);
    const std::string after = noise(1 << 20, 2);
    enum class Change { None, Md5, Validator, LyingNote, OtherAddress, NoNote };
    const std::vector<std::pair<const char*, Change>> cases = {
        {"the same file", Change::None},
        {"another md5 in the list (the host keeps its ETag)", Change::Md5},
        {"another validator on the host", Change::Validator},
        {"a note that lies about the partial file", Change::LyingNote},
        {"a note for another address", Change::OtherAddress},
        {"no note", Change::NoNote},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        std::uint64_t kept = 0;
        std::uint64_t sentBefore = 0;
        std::string served = before;
        {
            UpdateHarness first;
            first.primary.addFile("/pc-update/big.pak", before);
            if (change == Change::Md5) first.primary.setEtag("/pc-update/big.pak", "\"fixed\"");
            kept = first.breakOffOnce({"big.pak", DownloadState::Pending, 1 << 20, md5Of(before)});
            ASSERT_GT(kept, 0u);
            ASSERT_LT(kept, before.size());
            const std::string partial = first.gameFolder + "big.pak.part";
            if (change == Change::Md5) {
                first.primary.addFile("/pc-update/big.pak", after);
                served = after;
            } else if (change == Change::Validator) {
                first.primary.setEtag("/pc-update/big.pak", "\"another\"");
            } else if (change == Change::LyingNote) {
                std::string damaged = readFile(partial);
                damaged[damaged.size() / 2] ^= 1;
                first.home.write("data/QVTR/big.pak.part", damaged);
            } else if (change == Change::OtherAddress) {
                PartialNote note = *readPartialNote(partial);
                note.address = "other.pak";
                first.home.write("data/QVTR/.big.pak.part.note", encodePartialNote(note));
            } else if (change == Change::NoNote) {
                fs::remove(partialNotePath(partial));
            }
            sentBefore = first.primary.bodyBytesSent();
            const std::size_t asked = first.primary.requests().size();

            // The next run: the harness's state has seen nothing of the attempt above.
            queue(first, {DownloadEntry{"big.pak", DownloadState::Pending, 1 << 20, md5Of(served)}});
            first.runDownloadPhaseWithWindow();

            EXPECT_TRUE(readFile(first.gameFolder + "big.pak") == served) << "stored file differs";
            EXPECT_FALSE(fs::exists(partial));
            EXPECT_FALSE(fs::exists(partialNotePath(partial)));
            EXPECT_THAT(first.messages(), ElementsAre(UM_UPDATE_FINISHED));
            const std::uint64_t sent = first.primary.bodyBytesSent() - sentBefore;
            const std::size_t requests = first.primary.requests().size() - asked;
            switch (change) {
                case Change::None:
                    EXPECT_EQ(sent, before.size() - kept) << "only the rest is fetched";
                    EXPECT_EQ(requests, 1u);
                    break;
                case Change::LyingNote:
                    // The rest, which the check of the whole file refuses, then the whole file.
                    EXPECT_EQ(sent, before.size() - kept + before.size());
                    EXPECT_EQ(requests, 2u);
                    break;
                default:
                    EXPECT_EQ(sent, served.size()) << "started afresh";
                    EXPECT_EQ(requests, 1u);
            }
        }
    }
}

// The installer states neither size nor digest: its note ties it to its address and validator.
TEST(DownloadPhase, TheNextRunContinuesTheInstaller) {
    UpdateHarness h;
    const std::string installer = noise(1 << 20, 3);
    h.primary.addFile("/pc-update/vorlInstall.exe", installer);
    h.primary.addFile("/pc-update/vorlInstall.exe.sig", std::string(64, 's'));
    const DownloadEntry e{"vorlInstall.exe", DownloadState::Pending, -1, {}};
    const std::uint64_t kept = h.breakOffOnce(e);
    const std::uint64_t sentBefore = h.primary.bodyBytesSent();
    queue(h, {e});
    h.runDownloadPhaseWithWindow();
    EXPECT_TRUE(readFile(h.gameFolder + "vorlInstall.exe") == installer);
    EXPECT_EQ(h.primary.bodyBytesSent() - sentBefore, installer.size() - kept + 64);
    EXPECT_FALSE(fs::exists(partialNotePath(h.gameFolder + "vorlInstall.exe.part")));
    EXPECT_THAT(h.messages(), ElementsAre(UM_RUN_INSTALLER));
}

TEST(DownloadPhase, ABodyLongerThanPromisedIsCutOffAtOnce) {
    UpdateHarness h;
    // 8 MiB where 5 bytes were promised; the host pauses after the first half, long enough for a
    // client that keeps writing to show it.
    h.primary.addFile("/pc-update/x.dll", std::string(8 << 20, 'w'));
    h.primary.setFault("/pc-update/x.dll", Fault::stallMidBody(std::chrono::milliseconds(3000)));
    // Heal only once the oversized body is on its way: a request line alone does not mean the host
    // has chosen what to answer.
    std::thread healer([&h] {
        while (h.primary.bodyBytesSent() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        h.primary.addFile("/pc-update/x.dll", "right");
        h.primary.setFault("/pc-update/x.dll", Fault::none());
    });
    std::atomic<bool> finished{false};
    std::uintmax_t largestPartial = 0;
    std::thread watcher([&] {
        const std::string partial = h.gameFolder + "x.dll.part";
        while (!finished) {
            std::error_code ignored;
            const std::uintmax_t size = fs::file_size(partial, ignored);
            if (!ignored) largestPartial = std::max(largestPartial, size);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    queue(h, {DownloadEntry{"x.dll", DownloadState::Pending, 5, md5Of("right")}});
    h.runDownloadPhaseWithWindow();
    finished = true;
    watcher.join();
    healer.join();

    EXPECT_LE(largestPartial, 5u) << "no byte beyond the promised length reaches the disk";
    EXPECT_EQ(h.primary.targets().size(), 2u);
    EXPECT_EQ(readFile(h.gameFolder + "x.dll"), "right");
}

// A replaced program stays a program; a replaced data file does not become one.
TEST(DownloadPhase, AReplacedFileKeepsItsExecutePermission) {
    UpdateHarness h;
    h.home.write("data/QVTR/LoginLoader.exe", "old loader");
    h.home.write("data/QVTR/data.pak", "old data");
    fs::permissions(h.gameFolder + "LoginLoader.exe", fs::perms::owner_exec, fs::perm_options::add);
    h.primary.addFile("/pc-update/LoginLoader.exe", "new loader");
    h.primary.addFile("/pc-update/data.pak", "new data");
    queue(h, {entry("LoginLoader.exe"), entry("data.pak")});
    h.runDownloadPhaseWithWindow();
    EXPECT_EQ(readFile(h.gameFolder + "LoginLoader.exe"), "new loader");
    const auto mode = [&](const char* name) { return fs::status(h.gameFolder + name).permissions(); };
    EXPECT_NE(mode("LoginLoader.exe") & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(mode("data.pak") & fs::perms::owner_exec, fs::perms::none);
}

TEST(DownloadPhase, AFolderThatBecameAFileIsReplacedByIt) {
    UpdateHarness h;
    h.home.write("data/QVTR/res/snd/a.ogg", "old sound");
    h.home.write("data/QVTR/res/snd/deep/b.ogg", "old sound");
    h.primary.addFile("/pc-update/res/snd", "now a file");
    queue(h, {entry("res\\snd")});
    h.runDownloadPhaseWithWindow();
    EXPECT_EQ(readFile(h.gameFolder + "res/snd"), "now a file");
    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
}

using DownloadPhaseDeathTest = ::testing::Test;

// Each of these ends the program with the download failure message.
TEST_F(DownloadPhaseDeathTest, UnrecoverableFailuresEndTheProgramWithTheMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto failing = [](const char* scenario) {
        UpdateHarness h;
        h.home.write("data/QVTR/x.dll", "old but good");
        h.primary.addFile("/pc-update/x.dll", "wrong");
        std::string what = scenario;
        if (what == "404") {
            h.primary.setFault("/pc-update/x.dll", Fault::withStatus(404));
            queue(h, {entry("x.dll")});
        } else if (what == "mismatch") {
            queue(h, {DownloadEntry{"x.dll", DownloadState::Pending, 5, md5Of("right")}});
        } else if (what == "folder in the way") {  // and the list names a file inside it
            h.home.write("data/QVTR/snd/inner.dat", "old");
            h.primary.addFile("/pc-update/snd", "now a file");
            queue(h, {entry("snd"), entry("snd/./inner.dat")});
        } else if (what == "404 beside a silent host") {  // the other transfer is given up
            h.primary.setFault("/pc-update/x.dll", Fault::withStatus(404));
            h.primary.addFile("/pc-update/silent.dll", "silent");
            h.primary.setFault("/pc-update/silent.dll", Fault::stallBeforeBody(std::chrono::seconds(100)));
            h.state.downloadWorkers = 2;
            queue(h, {entry("silent.dll"), entry("x.dll")});
        } else {  // an entry left in progress is never fetched, so the counts cannot agree
            queue(h, {entry("x.dll", DownloadState::InProgress)});
        }
        h.runDownloadPhaseWithWindow();
    };
    const auto start = std::chrono::steady_clock::now();
    for (const char* scenario :
         {"404", "mismatch", "folder in the way", "in-progress", "404 beside a silent host"}) {
        EXPECT_EXIT(failing(scenario), ::testing::ExitedWithCode(0),
                    "系统错误: 下载遇到问题，请检查网络后重试！")
            << scenario;
    }
    // Waiting for the silent host would take 100 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// A game file that may not be replaced (a read-only file no program can make writable) ends the
// program with the message that names the game folder, after the lasting failure's tries; the
// file stays as it was and nothing is left beside it.
TEST_F(DownloadPhaseDeathTest, AGameFolderThatMayNotBeWrittenIsNamedAfterTheTries) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        const TempFolder probe;
        const std::string file = probe.write("probe", "p");
        if (!testing_support::setImmutable(file, true)) GTEST_SKIP() << "no file can be made immutable here";
        ASSERT_TRUE(testing_support::setImmutable(file, false));
    }
    const auto failing = [] {
        UpdateHarness h;
        const std::string file = h.home.write("data/QVTR/x.dll", "old but good");
        h.primary.addFile("/pc-update/x.dll", "new");
        queue(h, {DownloadEntry{"x.dll", DownloadState::Pending, 3, md5Of("new")}});
        // Checked on the way out, before the home goes: a wrong end exits with another code.
        const testing_support::ExitCleanup check([file, host = &h.primary] {
            const bool released = testing_support::setImmutable(file, false);
            const bool asItWas = readFile(file) == "old but good" &&
                                 !fs::exists(platform::toFilesystemPath(file + ".part"));
            const auto tries = static_cast<std::size_t>(kPermanentFailureAttempts);
            if (!released || !asItWas || host->requests().size() != tries) std::_Exit(3);
        });
        if (!testing_support::setImmutable(file, true)) std::_Exit(4);
        h.runDownloadPhaseWithWindow();
    };
    EXPECT_EXIT(failing(), ::testing::ExitedWithCode(0),
                "提示: 游戏文件夹无法写入！请确认游戏文件夹及其中的文件不是只读的，然后重试！");
}

TEST(DownloadPhase, RetryPauseGrowsToACap) {
    EXPECT_EQ(retryPause(1).count(), 500);
    EXPECT_EQ(retryPause(2).count(), 1000);
    EXPECT_EQ(retryPause(5).count(), 8000);
    EXPECT_EQ(retryPause(6).count(), 15000);
    EXPECT_EQ(retryPause(100).count(), 15000);
}

}  // namespace

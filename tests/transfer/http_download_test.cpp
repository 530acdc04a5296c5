/*
 * Checks the download calls from the address they build to the bytes they store. Most tests use a
 * fixture with its own fake host and temporary folder: a test adds files, may set a fault on an
 * address, makes the call, and then compares the result, the local file and what the host saw.
 * Progress goes into one global list, which the fixture clears before each test. The tests at the
 * end run against a real nginx, to see which connections are reused and which files are served
 * compressed, and are skipped where it is not installed.
 */
#include "transfer/http_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manifest/list_gzip.h"
#include "tests/fixtures/fake_update_host.h"
#include "tests/fixtures/immutable_file.h"
#if !defined(_WIN32)
#include "tests/fixtures/nginx_host.h"
#endif
#include "tests/fixtures/temp_folder.h"

namespace {

using testing_support::Fault;
using testing_support::FakeUpdateHost;
using testing_support::readFile;
using testing_support::TempFolder;
using namespace std::chrono_literals;

std::int64_t nowSeconds() {
    using namespace std::chrono;
    // The cast drops fractions, so a stamp taken between two calls of this function lies between
    // their results or equals one of them.
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Bytes that a text-mode or NUL-terminated path would mangle.
std::string binaryBytes(std::size_t size) {
    std::string bytes(size, '\0');
    // The i / 7 term keeps the bytes from repeating every 256: byte 0 is 0 but byte 256 is 36. A
    // block stored 256 bytes off its place therefore shows up in a comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) % 256);
    return bytes;
}

// One call of the progress sink. The label is copied, so a report does not depend on the caller's
// pointer once the call is over.
struct Report {
    std::string label;
    std::uint64_t received;
    std::uint64_t expected;
    std::int32_t reserved;
};
std::vector<Report> reports;  // one test at a time per process; the sink runs on the caller

int recordProgress(const char* label, std::uint64_t received, std::uint64_t expected,
                   std::int32_t reserved) {
    reports.push_back({label, received, expected, reserved});
    return 0;
}

TEST(ComposeDownloadUrl, JoinsBasePathAndSecondsStamp) {
    struct Case {
        const char* base;
        const char* path;
        std::int64_t seconds;
        const char* expected;
    };
    // A slash goes between base and path only if the base is not empty and does not end in one;
    // slashes already there stay, as in "b//". The stamp also follows a path that has a query of
    // its own, which gives a second "?".
    const Case cases[] = {
        {"http://h/pc-update", "updates.txt", 1700000000, "http://h/pc-update/updates.txt?1700000000"},
        {"http://h/pc-update/", "updates.txt", 5, "http://h/pc-update/updates.txt?5"},
        {"http://h/a/b//", "f", 5, "http://h/a/b//f?5"},
        {"", "updates.txt", 5, "updates.txt?5"},
        {"/", "f", 5, "/f?5"},
        {"http://h/x", "sub/dir/f.bin", 0, "http://h/x/sub/dir/f.bin?0"},
        {"http://h/x", "loginFiles.txt?time=28333333", 7,
         "http://h/x/loginFiles.txt?time=28333333?7"},
        // Only what cannot stand in an address is escaped: a space, a control byte, "#".
        {"http://h/x", "a b%20c", 1, "http://h/x/a%20b%20c?1"},
        {"http://h/x", "x#1\t\x7f\xe5\x9b\xbe.png", 1, "http://h/x/x%231%09%7F\xe5\x9b\xbe.png?1"},
        // The stamp is the low 32 bits, read as a signed number.
        {"http://h/x", "f", 2147483647, "http://h/x/f?2147483647"},
        {"http://h/x", "f", 2147483648, "http://h/x/f?-2147483648"},
        {"http://h/x", "f", 4294967296 + 42, "http://h/x/f?42"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(composeDownloadUrl(c.base, c.path, c.seconds), c.expected)
            << "base \"" << c.base << "\", path \"" << c.path << "\", seconds " << c.seconds;
    }
}

TEST(GameFileAddress, EncodesEverythingButUnreservedBytesAndSlashes) {
    // Unlike composeDownloadUrl, this takes a file name and not an address, so "%" is escaped too:
    // "pct%41.dat" becomes "pct%2541.dat", which a host decodes back to the same name. The result
    // holds no space, control byte or "#", so composeDownloadUrl then leaves it as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"res/ui/a-b_c.d~e.png", "res/ui/a-b_c.d~e.png"},
        {"sub\\dir\\x.dll", "sub/dir/x.dll"},
        {"pct%41.dat", "pct%2541.dat"},
        {"what?.dat", "what%3F.dat"},
        {"100%.dat", "100%25.dat"},
        {"a b#c+d&e=f;g@h:i", "a%20b%23c%2Bd%26e%3Df%3Bg%40h%3Ai"},
        {"\xe8\xb5\x84\x01", "%E8%B5%84%01"},
    };
    for (const auto& [path, address] : cases) EXPECT_EQ(gameFileAddress(path), address) << path;
}

TEST(DownloadCallbacks, ToleratePassingNothing) {
    char data[4] = {'a', 'b', 'c', 'd'};
    // In a libcurl write callback, a return below the number of bytes handed over is an error that
    // ends the transfer. With no file, 0 of 4 bytes are taken.
    EXPECT_EQ(writeToFile(data, 1, sizeof data, nullptr), 0u);

    EXPECT_EQ(forwardProgress(nullptr, 10, 5, 0, 0), 0);
    ProgressSink none = nullptr;
    EXPECT_EQ(forwardProgress(&none, 10, 5, 0, 0), 0);

    reports.clear();
    ProgressSink sink = &recordProgress;
    // The callback gets the total before the bytes received, and the sink gets them the other way
    // round: 10, 5 arrives as received 5, expected 10. Negative counts arrive as 0, since the
    // sink's numbers are unsigned.
    EXPECT_EQ(forwardProgress(&sink, -1, -1, 7, 7), 0);
    EXPECT_EQ(forwardProgress(&sink, 10, 5, 7, 7), 0);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].received, 0u);
    EXPECT_EQ(reports[0].expected, 0u);
    EXPECT_EQ(reports[1].received, 5u);
    EXPECT_EQ(reports[1].expected, 10u);
}

class HttpDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // listening host.
        ASSERT_GT(host.port(), 0);
        reports.clear();
    }

    std::string base() const { return host.baseUrl() + "/pc-update"; }

    FakeUpdateHost host;
    TempFolder temp;
    // Built from temp, so it has to be declared after it: members are initialized in the order of
    // their declaration.
    std::string local = temp.file("out.bin");
};

TEST_F(HttpDownload, StoresTheFileByteForByteAndRequestsTheStampedAddress) {
    const std::string bytes = binaryBytes(300 * 1024);
    host.addFile("/pc-update/game/data.bin", bytes);
    // Without truncation, the last 100 KiB of x's would remain behind the 300 KiB of new content.
    temp.write("out.bin", std::string(400 * 1024, 'x'));  // longer than the new content

    std::int64_t length = 0;
    const std::int64_t before = nowSeconds();
    ASSERT_EQ(downloadFile(base(), "game/data.bin", local, nullptr, &length), 0);
    const std::int64_t after = nowSeconds();

    EXPECT_TRUE(readFile(local) == bytes) << "stored file differs";
    EXPECT_EQ(length, static_cast<std::int64_t>(bytes.size()));

    const auto lines = host.requests();
    ASSERT_EQ(lines.size(), 1u);
    // std::regex: GoogleTest's own on Windows knows no bracket expressions.
    ASSERT_TRUE(std::regex_match(lines[0], std::regex(R"(GET /pc-update/game/data\.bin\?-?[0-9]+ HTTP/1\.1)")))
        << lines[0];
    // stoll stops at the blank before "HTTP/1.1", so only the stamp is read.
    const std::int64_t stamp = std::stoll(lines[0].substr(lines[0].find('?') + 1));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST_F(HttpDownload, FetchesFromAServedFolder) {
    TempFolder site;
    const std::string bytes = binaryBytes(5000);
    site.write("pc-update/sub dir/f.bin", bytes);
    host.serveFolder(site.path());

    std::int64_t length = 0;
    // The path is already escaped and its "%20" is sent unchanged; the host finds the folder "sub
    // dir" with it.
    ASSERT_EQ(downloadFile(base(), "sub%20dir/f.bin", local, nullptr, &length), 0);
    EXPECT_TRUE(readFile(local) == bytes);
    EXPECT_EQ(length, 5000);
    EXPECT_EQ(downloadFile(base(), "sub%20dir/missing.bin", local, nullptr, nullptr), 1);
}

TEST_F(HttpDownload, ErrorStatusFailsAndNeverStoresTheErrorPage) {
    for (int status : {400, 403, 404, 500, 503}) {
        SCOPED_TRACE(status);
        host.addFile("/pc-update/f.bin", "the real file");
        host.setFault("/pc-update/f.bin", Fault::withStatus(status, "<html>error page</html>"));
        // The local file is emptied even when the request fails. A caller that still needs the old
        // content must download to another name.
        temp.write("out.bin", "old content");

        // A value no download here would produce, so any write to length by a failing call is
        // noticed.
        std::int64_t length = 12345;
        EXPECT_EQ(downloadFile(base(), "f.bin", local, nullptr, &length), 1);
        EXPECT_EQ(length, 12345) << "length touched on failure";
        EXPECT_EQ(readFile(local), "") << "the old file goes, the error page never arrives";
    }
}

TEST_F(HttpDownload, FollowsARedirect) {
    host.addFile("/pc-update/new.bin", "moved content");
    host.setFault("/pc-update/old.bin", Fault::redirect("/pc-update/new.bin"));

    std::int64_t length = 0;
    ASSERT_EQ(downloadFile(base(), "old.bin", local, nullptr, &length), 0);
    EXPECT_EQ(readFile(local), "moved content");
    // The length is that of the final body, 13 bytes, and not of the redirect's answer.
    EXPECT_EQ(length, 13);
    const auto targets = host.targets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_THAT(targets[1], ::testing::StartsWith("/pc-update/new.bin"));
}

TEST_F(HttpDownload, RedirectLoopEndsAsFailure) {
    host.setFault("/pc-update/loop.bin", Fault::redirectLoop());

    EXPECT_EQ(downloadFile(base(), "loop.bin", local, nullptr, nullptr), 1);
    const std::size_t count = host.requests().size();
    // The lower bound shows that the redirect was followed at all and the call did not fail on its
    // first answer.
    EXPECT_GE(count, 2u);
    EXPECT_LE(count, 11u) << "one request and at most ten redirects";
}

TEST_F(HttpDownload, SpeaksNoSchemeButHttp) {
    const std::string secret = temp.write("secret.txt", "local secret");
    host.setFault("/pc-update/f.bin", Fault::redirect("file://" + secret));

    EXPECT_EQ(downloadFile(base(), "f.bin", local, nullptr, nullptr), 1);
    EXPECT_EQ(readFile(local), "");

    // A base from a tampered update list.
    EXPECT_EQ(downloadFile("file://" + temp.path(), "secret.txt", local, nullptr, nullptr), 1);
    EXPECT_EQ(readFile(local), "");
}

TEST_F(HttpDownload, DropInTheMiddleFailsAndKeepsWhatArrived) {
    const std::string bytes = binaryBytes(64 * 1024);
    host.addFile("/pc-update/f.bin", bytes);
    host.setFault("/pc-update/f.bin", Fault::dropMidBody());

    std::int64_t length = 12345;
    EXPECT_EQ(downloadFile(base(), "f.bin", local, nullptr, &length), 1);
    EXPECT_EQ(length, 12345);
    // The host sent half of the 64 KiB before the drop. A failed call leaves that part in the
    // local file, which is what a later call can continue from.
    EXPECT_TRUE(readFile(local) == bytes.substr(0, bytes.size() / 2));
}

// A kept body is continued while the host's file stays what it was, and started afresh once it
// changed; a kept part longer than the host's file is dropped.
TEST_F(HttpDownload, ContinuesAKeptBodyOnlyWhileTheFileOnTheHostIsTheSame) {
    // The sizes are chosen around the 100 KiB kept after the drop: the changed file, at 150 KiB,
    // is longer than the kept part, and the shrunk one, at 50 KiB, is shorter.
    const std::string original = binaryBytes(200 * 1024);
    const std::string changed(150 * 1024, 'n');
    const std::string shrunk(50 * 1024, 's');
    enum class Change { None, Content, ContentKeepingTheEtag };
    struct Case {
        const char* name;
        Change change;
        // Only a reference, so the strings above have to outlive the table.
        const std::string& replacement;
        std::vector<int> results;            // of the calls after the drop
        // For the same file this is 0 and then 102400. The shrunk file takes three calls but has
        // two entries: the second call asks for bytes past the end of a 50 KiB file and fails
        // before any body starts, and the third begins again at 0.
        std::vector<std::uint64_t> offsets;  // onBodyStart, over every call
    };
    const Case cases[] = {
        {"same file", Change::None, original, {0}, {0, original.size() / 2}},
        {"changed file", Change::Content, changed, {0}, {0, 0}},
        {"shorter file, same ETag", Change::ContentKeepingTheEtag, shrunk, {1, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/pc-update/") + c.name + ".bin";
        host.addFile(path, original);
        // The drop has to hit only the first request; the calls after it must be able to finish.
        host.setFault(path, Fault::dropMidBody(1));
        std::vector<std::uint64_t> offsets;
        // One object serves all calls of a case. The validator that the dropped call leaves in it
        // lets the next call tell whether the host's file is still the same, so a new object for
        // each call would lose the continuation.
        ResumableBody resume;
        resume.onBodyStart = [&](std::uint64_t offset) {
            offsets.push_back(offset);
            return true;
        };
        const auto fetch = [&](std::int64_t* length) {
            return downloadFileReporting(base(), gameFileAddress(std::string(c.name) + ".bin"),
                                         local, &recordProgress, length, nullptr, {}, &resume);
        };
        ASSERT_EQ(fetch(nullptr), 1);
        EXPECT_TRUE(readFile(local) == original.substr(0, original.size() / 2));
        // A strong ETag begins with a quote. A weak one begins with W/, and HTTP does not allow it
        // as the condition for continuing a range.
        EXPECT_THAT(resume.validator, ::testing::StartsWith("\""));

        if (c.change != Change::None) {
            const std::string etag = resume.validator;
            host.addFile(path, c.replacement);
            // Puts the old ETag on the new content. The validator then still matches, and only the
            // length, 50 KiB against 100 KiB kept, betrays the change.
            if (c.change == Change::ContentKeepingTheEtag) host.setEtag(path, etag);
        }
        // The host's count runs on from the dropped call, so only the difference belongs to the
        // calls below.
        const std::uint64_t sentBefore = host.bodyBytesSent();
        reports.clear();
        std::int64_t length = 0;
        for (const int expected : c.results) EXPECT_EQ(fetch(&length), expected);
        EXPECT_TRUE(readFile(local) == c.replacement) << "stored file differs";
        EXPECT_EQ(length, static_cast<std::int64_t>(c.replacement.size()));
        EXPECT_EQ(offsets, c.offsets);
        // Continuing the same file sends just the missing 100 KiB. Otherwise the whole replacement
        // is sent once, and the failing call for the shrunk file adds no body bytes.
        const std::uint64_t resent =
            c.change == Change::None ? original.size() / 2 : c.replacement.size();
        EXPECT_EQ(host.bodyBytesSent() - sentBefore, resent);
        ASSERT_FALSE(reports.empty());
        // Progress counts the kept part too: the continued file ends at 200 KiB of 200 KiB
        // although only half of it was sent this time.
        EXPECT_EQ(reports.back().received, c.replacement.size());
        EXPECT_EQ(reports.back().expected, c.replacement.size());
        for (const Report& r : reports) EXPECT_LE(r.received, c.replacement.size());
    }
}

// A part of a file is never taken for the whole file; asking again would get the same.
TEST_F(HttpDownload, APartThatWasNotAskedForIsRefused) {
    host.setFault("/pc-update/f.bin", Fault::withStatus(206, "a piece"));
    // Fresh, with no validator and nothing kept, so the call has no reason to ask for a range and
    // the host's 206 comes unasked.
    ResumableBody resume;
    DownloadFailure failure = DownloadFailure::None;
    EXPECT_EQ(
        downloadFileReporting(base(), "f.bin", local, nullptr, nullptr, &failure, {}, &resume), 1);
    EXPECT_EQ(failure, DownloadFailure::Permanent);
    EXPECT_EQ(readFile(local), "");
}

TEST_F(HttpDownload, RefusedConnectionFailsAndLeavesAnEmptyFile) {
    // Taken while the host still runs; after stop() nothing listens at this address.
    const std::string url = base();
    host.stop();
    temp.write("out.bin", "old content");

    EXPECT_EQ(downloadFile(url, "f.bin", local, nullptr, nullptr), 1);
    EXPECT_EQ(readFile(local), "");
}

TEST_F(HttpDownload, MissingLocalFolderFailsWithoutAnyRequest) {
    // The host does have the file, so only the missing local folder can make the call fail. A
    // download creates no folders: the caller has to make them first.
    host.addFile("/pc-update/f.bin", "content");
    const std::string inMissingFolder = temp.file("missing/folder/f.bin");

    std::int64_t length = 12345;
    EXPECT_EQ(downloadFile(base(), "f.bin", inMissingFolder, &recordProgress, &length), 1);
    EXPECT_EQ(length, 12345);
    EXPECT_TRUE(host.requests().empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(std::filesystem::exists(inMissingFolder));
}

// A local file that cannot be opened fails before any request; why it cannot tells whether the
// game folder refuses to be written.
TEST_F(HttpDownload, ALocalFileThatMayNotBeWrittenIsToldFromAMissingFolder) {
    host.addFile("/pc-update/f.bin", "content");
    DownloadFailure failure = DownloadFailure::None;
    EXPECT_EQ(downloadFileReporting(base(), "f.bin", temp.file("missing/f.bin"), nullptr, nullptr, &failure), 1);
    EXPECT_EQ(failure, DownloadFailure::Permanent);

    temp.write("out.bin", "old content");
    // Permission bits alone would not do here, since root may write to a file that lacks them.
    if (!testing_support::setImmutable(local, true)) GTEST_SKIP() << "no file can be made immutable here";
    failure = DownloadFailure::None;
    const DownloadResult result = downloadFileReporting(base(), "f.bin", local, nullptr, nullptr, &failure);
    // The flag comes off before the result is judged, so that a failed check does not leave behind
    // a file that resists deletion.
    ASSERT_TRUE(testing_support::setImmutable(local, false));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(failure, DownloadFailure::NotWritable);
    EXPECT_EQ(readFile(local), "old content");
    // Covers both calls above: neither the missing folder nor the immutable file led to a request.
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(HttpDownload, ProgressWithAnnouncedLength) {
    const std::string bytes = binaryBytes(1024 * 1024);
    host.addFile("/pc-update/big.bin", bytes);

    ASSERT_EQ(downloadFile(base(), "big.bin", local, &recordProgress, nullptr), 0);

    ASSERT_FALSE(reports.empty());
    std::uint64_t last = 0;
    for (const Report& r : reports) {
        EXPECT_EQ(r.label, "");
        EXPECT_EQ(r.reserved, 0);
        EXPECT_GE(r.received, last);
        last = r.received;
        // The total may be 0 in early reports, before the length is known. Once given, it must be
        // the full size.
        if (r.expected != 0) {
            EXPECT_EQ(r.expected, bytes.size());
        }
    }
    EXPECT_EQ(reports.back().received, bytes.size());
    EXPECT_EQ(reports.back().expected, bytes.size());
}

TEST_F(HttpDownload, WithoutContentLengthTotalStaysUnknown) {
    const std::string bytes = binaryBytes(200 * 1024);
    host.addFile("/pc-update/f.bin", bytes);
    host.setFault("/pc-update/f.bin", Fault::chunked());

    std::int64_t length = 0;
    ASSERT_EQ(downloadFile(base(), "f.bin", local, &recordProgress, &length), 0);

    // An unknown length is told in two ways: -1 in length, but 0 as the total in the progress
    // reports, whose numbers are unsigned. The download still counts as a success.
    EXPECT_EQ(length, -1);
    EXPECT_TRUE(readFile(local) == bytes);
    ASSERT_FALSE(reports.empty());
    for (const Report& r : reports) EXPECT_EQ(r.expected, 0u);
    EXPECT_EQ(reports.back().received, bytes.size());
}

TEST_F(HttpDownload, StallShorterThanTheLimitStillCompletes) {
    host.addFile("/pc-update/f.bin", "late but whole");
    // The pause of 1.5 s stays well under the low-speed limit of 5 s.
    host.setFault("/pc-update/f.bin", Fault::stallMidBody(1500ms));

    ASSERT_EQ(downloadFile(base(), "f.bin", local, nullptr, nullptr), 0);
    EXPECT_EQ(readFile(local), "late but whole");
}

// These two take the full 5 s of the low-speed limit each. (After a burst of data a stall takes
// longer, as libcurl averages the rate over its last few seconds.)
TEST_F(HttpDownload, StallAbortsAfterFiveSeconds) {
    host.addFile("/pc-update/f.bin", binaryBytes(10 * 1024));
    host.setFault("/pc-update/f.bin", Fault::stallBeforeBody(60s));

    std::int64_t length = 12345;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(downloadFile(base(), "f.bin", local, nullptr, &length), 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The bounds leave room for timer rounding and a busy machine, yet rule out both a failure at
    // once and a wait for the full 60 s stall.
    EXPECT_GE(elapsed, 4500ms);
    EXPECT_LE(elapsed, 10s);
    EXPECT_EQ(length, 12345);
    EXPECT_EQ(readFile(local), "");
}

TEST_F(HttpDownload, TrickleUnderOneBytePerSecondAborts) {
    host.addFile("/pc-update/f.bin", std::string(100, 'a'));
    // A byte every 2 s is half a byte per second. The line is never quite silent, so a check for
    // silence alone would let the 100 bytes drag on for over three minutes.
    host.setFault("/pc-update/f.bin", Fault::trickle(2s));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(downloadFile(base(), "f.bin", local, nullptr, nullptr), 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 4500ms);
    EXPECT_LE(elapsed, 10s);
    EXPECT_LT(readFile(local).size(), 100u);
}

// A caller that no longer wants a transfer (another file failed for good) need not wait for the
// low-speed limit, which a silent host would take 5 s or more to reach.
TEST_F(HttpDownload, ATransferNoLongerWantedBreaksOffAtOnce) {
    host.addFile("/pc-update/f.bin", binaryBytes(10 * 1024));
    host.setFault("/pc-update/f.bin", Fault::stallBeforeBody(60s));
    ResumableBody resume;
    int asked = 0;
    // Agrees twice and refuses the third time. That asked ends at exactly 3 shows that a refusal
    // is final and the question is not put again.
    resume.keepGoing = [&asked] { return ++asked < 3; };

    DownloadFailure failure = DownloadFailure::None;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(downloadFileReporting(base(), "f.bin", local, nullptr, nullptr, &failure, {}, &resume),
              1);
    // Less than the 5 s of the low-speed limit, so that limit cannot be what ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(asked, 3);
    // Breaking off says nothing about the file itself, so it is not reported as permanent.
    EXPECT_EQ(failure, DownloadFailure::Transient);
}

// Only a call that offers gzip gets the compressed twin, and stores it decoded; a host that
// ignores the offer still serves; a twin that does not decode is no body.
TEST_F(HttpDownload, OffersGzipOnlyWhenToldAndStoresTheDecodedBytes) {
    const std::string list = std::string(40 * 1024, 'a') + binaryBytes(2000);
    const std::string twin = *gzipList(list);
    // The two sizes must lie far apart, because the byte counts below are what tells which body
    // was sent.
    ASSERT_LT(twin.size(), list.size() / 4);
    struct Case {
        const char* name;
        ContentCoding coding;
        bool hostCompresses;
        std::string served;      // the twin's bytes
        int result;
        DownloadFailure failure;
        std::size_t sent;        // body bytes over the wire
    };
    // The broken twin keeps the 10 bytes of a plain gzip header and goes on with 500 bytes of
    // junk, 510 in all. The cut twin loses its 8-byte trailer and the last byte of compressed
    // data. Both arrive in full as far as HTTP can tell, so only the decoder can find them bad.
    const Case cases[] = {
        {"plain request", ContentCoding::Identity, true, twin, 0, DownloadFailure::None, list.size()},
        {"host compresses", ContentCoding::Gzip, true, twin, 0, DownloadFailure::None, twin.size()},
        {"host ignores the offer", ContentCoding::Gzip, false, twin, 0, DownloadFailure::None, list.size()},
        {"broken twin", ContentCoding::Gzip, true, twin.substr(0, 10) + std::string(500, 'x'), 1,
         DownloadFailure::Transient, 510},
        {"cut twin", ContentCoding::Gzip, true, twin.substr(0, twin.size() - 9), 1,
         DownloadFailure::Transient, twin.size() - 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, so that its byte count and its list of encodings hold this one
        // request only.
        FakeUpdateHost site;
        ASSERT_GT(site.port(), 0);
        site.addFile("/pc-update/loginFiles.txt", list);
        site.addFile("/pc-update/loginFiles.txt.gz", c.served);
        site.serveCompressedTwins(c.hostCompresses);
        DownloadFailure failure = DownloadFailure::None;
        EXPECT_EQ(downloadFileReporting(site.baseUrl() + "/pc-update", "loginFiles.txt", local, nullptr,
                                        nullptr, &failure, {}, nullptr, c.coding),
                  c.result);
        EXPECT_EQ(failure, c.failure);
        if (c.result == 0) {
            EXPECT_TRUE(readFile(local) == list) << "stored file differs";
        }
        EXPECT_EQ(site.bodyBytesSent(), c.sent);
        EXPECT_THAT(site.acceptEncodings(),
                    ::testing::ElementsAre(c.coding == ContentCoding::Gzip ? "gzip" : ""));
    }
}

// A small compressed body that expands without end stops where the observer's ceiling is: only
// decoded bytes within it reach the file.
TEST_F(HttpDownload, AGzipBombStopsAtTheObserversCeiling) {
    const std::string twin = *gzipList(std::string(std::size_t{64} << 20, '\0'));
    // Guards the setup: the body sent must be smaller than the 256 KiB ceiling, so that only its
    // decoded size can pass it.
    ASSERT_LT(twin.size(), std::size_t{128} << 10);
    host.addFile("/pc-update/loginFiles.txt", "the plain list");
    host.addFile("/pc-update/loginFiles.txt.gz", twin);
    host.serveCompressedTwins(true);
    constexpr std::uint64_t limit = 256 * 1024;
    std::uint64_t seen = 0;
    // The piece that crosses the ceiling is counted but refused, and a refused piece is not
    // stored. So seen ends above 262144 while the file stays at or below it.
    const BodyObserver withinLimit = [&seen](const char*, std::size_t size) {
        seen += size;
        return seen <= limit;
    };
    DownloadFailure failure = DownloadFailure::None;
    EXPECT_EQ(downloadFileReporting(base(), "loginFiles.txt", local, nullptr, nullptr, &failure,
                                    withinLimit, nullptr, ContentCoding::Gzip),
              1);
    EXPECT_EQ(failure, DownloadFailure::Transient);
    EXPECT_GT(seen, limit);
    EXPECT_LE(seen, limit + 1024 * 1024) << "decoding went on past the ceiling";
    EXPECT_LE(std::filesystem::file_size(local), limit);
}

// A compressed body has no ranges of the file: the two never go together.
TEST_F(HttpDownload, GzipWithAResumableBodyIsRefusedBeforeAnyRequest) {
    host.addFile("/pc-update/f.bin", "bytes");
    // Nothing is set in it: passing the object at all is enough for the call to be refused.
    ResumableBody resume;
    DownloadFailure failure = DownloadFailure::None;
    EXPECT_EQ(downloadFileReporting(base(), "f.bin", local, nullptr, nullptr, &failure, {}, &resume,
                                    ContentCoding::Gzip),
              1);
    EXPECT_EQ(failure, DownloadFailure::Permanent);
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(HttpDownload, ConcurrentCallsKeepTheirOwnState) {
    const std::string first = binaryBytes(256 * 1024);
    const std::string second = std::string(128 * 1024, 'z');
    host.addFile("/pc-update/one.bin", first);
    host.addFile("/pc-update/two.bin", second);
    const std::string localTwo = temp.file("two.bin");

    // Neither 0 nor 1, so a thread that never stored its result would be noticed.
    int resultOne = -1;
    int resultTwo = -1;
    std::int64_t lengthOne = 0;
    std::int64_t lengthTwo = 0;
    // No sink is passed, because the sink runs on the calling thread and the global list of
    // reports has no lock. Each thread writes only its own result and length, which are read after
    // the joins.
    std::thread a([&] { resultOne = downloadFile(base(), "one.bin", local, nullptr, &lengthOne); });
    std::thread b([&] { resultTwo = downloadFile(base(), "two.bin", localTwo, nullptr, &lengthTwo); });
    a.join();
    b.join();

    EXPECT_EQ(resultOne, 0);
    EXPECT_EQ(resultTwo, 0);
    EXPECT_EQ(lengthOne, static_cast<std::int64_t>(first.size()));
    EXPECT_EQ(lengthTwo, static_cast<std::int64_t>(second.size()));
    EXPECT_TRUE(readFile(local) == first);
    EXPECT_TRUE(readFile(localTwo) == second);
}

// The trace goes to standard error unless LL_HTTP_VERBOSE is "0".
TEST_F(HttpDownload, VerboseTraceCanBeSilenced) {
    host.addFile("/pc-update/f.bin", "x");
    const char* old = std::getenv("LL_HTTP_VERBOSE");
    // Copied before the environment changes, since the pointer from getenv may not survive that.
    // Afterwards old is only compared with null.
    const std::string saved = old != nullptr ? old : "";

    testing_support::unsetEnvironment("LL_HTTP_VERBOSE");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(downloadFile(base(), "f.bin", local, nullptr, nullptr), 0);
    const std::string loud = ::testing::internal::GetCapturedStderr();

    // The same process has already downloaded with the variable unset, so the setting must be read
    // anew for each call and not kept from the first one.
    testing_support::setEnvironment("LL_HTTP_VERBOSE", "0");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(downloadFile(base(), "f.bin", local, nullptr, nullptr), 0);
    const std::string quiet = ::testing::internal::GetCapturedStderr();

    // An unset variable and an empty one are different states, so each is restored in its own way.
    if (old != nullptr) {
        testing_support::setEnvironment("LL_HTTP_VERBOSE", saved);
    } else {
        testing_support::unsetEnvironment("LL_HTTP_VERBOSE");
    }
    EXPECT_THAT(loud, ::testing::HasSubstr("GET /pc-update/f.bin?"));
    EXPECT_EQ(quiet, "");
}

#if !defined(_WIN32)
// Against a real web server, which keeps connections open: consecutive calls reuse one.
TEST(HttpDownloadNginx, ConsecutiveCallsToOneHostShareAConnection) {
    TempFolder site;
    site.write("pc-update/a.bin", "a");
    site.write("pc-update/b.bin", "b");
    testing_support::NginxHost nginx(site.path());
    // A missing nginx skips the test, but one that is installed and does not start is a failure.
    if (!nginx.installed()) GTEST_SKIP() << "nginx is not installed: " << nginx.why();
    ASSERT_TRUE(nginx.running()) << nginx.why();
    const std::string base = nginx.baseUrl() + "/pc-update";
    TempFolder out;
    for (const char* name : {"a.bin", "b.bin", "a.bin"}) {
        ASSERT_EQ(downloadFile(base, name, out.file(name), nullptr, nullptr), 0) << name;
    }
    EXPECT_EQ(readFile(out.file("b.bin")), "b");
    const auto log = nginx.log(3);
    ASSERT_EQ(log.size(), 3u);
    // All three requests carry the same connection number, so the connection outlives the single
    // call and is taken up again by the next.
    EXPECT_EQ(log[1].connection, log[0].connection);
    EXPECT_EQ(log[2].connection, log[0].connection);
}

// Calls that run side by side each keep a connection of their own from one call to the next,
// instead of opening a new one whenever another holds the shared one.
// nginx serves the lists' twins, and only theirs, to a call that offers gzip. Each twin here
// decodes to other bytes than its plain file, so what is stored tells which one came.
TEST(HttpDownloadNginx, ServesTheListsTwinsToACallThatOffersGzip) {
    TempFolder site;
    for (const char* name : {"updates.txt", "loginFiles.txt", "game.dat"}) {
        site.write(std::string("pc-update/") + name, "plain");
        site.write(std::string("pc-update/") + name + ".gz", *gzipList(std::string("twin of ") + name));
    }
    testing_support::NginxHost nginx(site.path());
    if (!nginx.installed()) GTEST_SKIP() << "nginx is not installed: " << nginx.why();
    ASSERT_TRUE(nginx.running()) << nginx.why();
    const std::string base = nginx.baseUrl() + "/pc-update";
    TempFolder out;
    struct Case {
        const char* name;
        ContentCoding coding;
        std::string stored;
    };
    // The last case has a twin on disk too but must get the plain file. It also shows that a call
    // offering gzip stores an uncompressed answer as it is.
    for (const Case& c : {Case{"updates.txt", ContentCoding::Gzip, "twin of updates.txt"},
                          Case{"loginFiles.txt", ContentCoding::Gzip, "twin of loginFiles.txt"},
                          Case{"loginFiles.txt", ContentCoding::Identity, "plain"},
                          Case{"game.dat", ContentCoding::Gzip, "plain"}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(downloadFileReporting(base, c.name, out.file("out"), nullptr, nullptr, nullptr, {}, nullptr,
                                        c.coding),
                  0);
        EXPECT_EQ(readFile(out.file("out")), c.stored);
    }
}

TEST(HttpDownloadNginx, CallsSideBySideEachKeepAConnection) {
    TempFolder site;
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i) {
        site.write("pc-update/f" + std::to_string(i), std::string(64 * 1024, 'a' + i));
    }
    testing_support::NginxHost nginx(site.path());
    if (!nginx.installed()) GTEST_SKIP() << "nginx is not installed: " << nginx.why();
    ASSERT_TRUE(nginx.running()) << nginx.why();
    const std::string base = nginx.baseUrl() + "/pc-update";
    TempFolder out;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // The number t is captured by value, as the loop changes it while the threads run; the
        // rest is captured by reference and lives until the joins. Thread 0 fetches f0, f3, f6 and
        // f9, so no file is fetched twice.
        threads.emplace_back([&, t] {
            for (int i = t; i < kFiles; i += 3) {
                const std::string name = "f" + std::to_string(i);
                EXPECT_EQ(downloadFile(base, name, out.file(name), nullptr, nullptr), 0) << name;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const auto log = nginx.log(kFiles);
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kFiles));
    std::set<long> connections;
    for (const auto& line : log) connections.insert(line.connection);
    // Twelve requests over three connections at most. Opening a new one for each call would give
    // twelve, and fewer than three is fine if the threads happen to run one after another.
    EXPECT_LE(connections.size(), 3u) << "at most one connection per call under way";
}
#endif

}  // namespace

#include "update/form_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <zstd.h>

#include "shell/window_messages.h"
#include "tests/fixtures/random_bytes.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/update/update_harness.h"
#include "tools/patch_maker.h"
#include "transfer/http_download.h"
#include "update/disk_space.h"
#include "update/partial_note.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing_support::Fault;
using testing_support::md5Of;
using testing_support::readFile;
using testing_support::randomBytes;
using testing_support::TempFolder;
using testing_support::UpdateHarness;

// The old version in the game folder and the new one on the host: content shifted by an
// insertion, a block rewritten, over several segments of the patch.
struct Versions {
    std::string old = randomBytes(150'000, 1);
    std::string now = old.substr(0, 500) + "inserted" + old.substr(500, 90'000) + randomBytes(3000, 2) +
                      old.substr(93'000);
};

std::string patchBytes(const std::string& old, const std::string& now) {
    TempFolder scratch;
    std::uint64_t size = 0;
    std::string error;
    EXPECT_TRUE(makePatch(scratch.write("old", old), scratch.write("new", now), scratch.file("patch"),
                          {32 * 1024, 64 * 1024, 3}, size, error))
        << error;
    return readFile(scratch.file("patch"));
}

std::string packedBytes(const std::string& bytes) {
    std::string packed(ZSTD_compressBound(bytes.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), bytes.data(), bytes.size(), 3));
    return packed;
}

FileForm formFor(const std::string& path, const std::string& bytes) {
    return {path, static_cast<std::int64_t>(bytes.size()), md5Of(bytes)};
}

std::string formJson(const FileForm& form) {
    return R"({"path":")" + form.path + R"(","len":)" + std::to_string(form.len) + R"(,"md5":")" + form.md5 + "\"}";
}

int requestsFor(const testing_support::FakeUpdateHost& host, const std::string& path) {
    const auto targets = host.targets();
    return static_cast<int>(std::count_if(targets.begin(), targets.end(), [&](const std::string& t) {
        return t.rfind(path, 0) == 0;
    }));
}

// Nothing of the forms or of a rebuild stays beside the file.
void expectNoPartialFiles(const std::string& gameFolder, const std::string& label) {
    for (const char* suffix : {".part", ".patch.part", ".packed.part", ".patch", ".packed"}) {
        EXPECT_FALSE(fs::exists(gameFolder + "a.bin" + suffix)) << label << " " << suffix;
    }
}

// The whole run: the comparison finds the old version, the patch for it turns it into the new
// one, and neither the packed copy nor the file is fetched.
TEST(FormFetch, AChangedFileArrivesAsItsPatchFromTheLocalVersion) {
    const Versions v;
    UpdateHarness h;
    h.fillGameFolder(30);
    h.home.write("data/QVTR/a.bin", v.old);
    const std::string patch = patchBytes(v.old, v.now);
    const FileForm patchForm = formFor("patches/new/old.zst", patch);
    const FileForm packedForm = formFor("packed/new.zst", packedBytes(v.now));
    h.primary.addFile("/pc-update/updates.txt", h.primaryBase() + "\n");
    h.primary.addFile("/pc-update/loginFiles.txt",
                      R"({"assets":{"a.bin":{"len":)" + std::to_string(v.now.size()) + R"(,"md5":")" +
                          md5Of(v.now) + R"(","patches":{")" + md5Of(v.old) + R"(":)" + formJson(patchForm) +
                          R"(},"packed":)" + formJson(packedForm) + "}}}");
    h.primary.addFile("/pc-update/patches/new/old.zst", patch);
    h.primary.addFile("/pc-update/packed/new.zst", packedBytes(v.now));
    h.primary.addFile("/pc-update/a.bin", v.now);
    h.runUpdateWithWindow();

    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
    EXPECT_TRUE(readFile(h.gameFolder + "a.bin") == v.now);
    EXPECT_EQ(requestsFor(h.primary, "/pc-update/patches/new/old.zst"), 1);
    EXPECT_EQ(requestsFor(h.primary, "/pc-update/packed/"), 0);
    EXPECT_EQ(requestsFor(h.primary, "/pc-update/a.bin"), 0);
    EXPECT_LT(patch.size(), v.now.size() / 10);
    expectNoPartialFiles(h.gameFolder, "patch");
    // The percentage follows the bytes fetched: the patch's, which all arrived.
    bool whole = false;
    for (const auto& s : h.statuses()) whole = whole || s.progress == "（100%）";
    EXPECT_TRUE(whole);
}

// Each form that cannot serve is given up once, the next one tried, and the file that ends in
// place is always the manifest's.
TEST(FormFetch, AFormThatDoesNotServeFallsBackToTheNext) {
    const Versions v;
    const std::string good = patchBytes(v.old, v.now);
    std::string damaged = good;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
    const std::string zeros(16 << 20, '\0');
    struct Case {
        const char* name;
        std::string patch;         // served and listed; empty: none listed
        std::string listedPatch;   // the bytes the list's "md5" and "len" describe; empty: `patch`
        std::string packed;        // served and listed; empty: none listed
        int patchStatus = 200;
        const char* fetchedAs;     // the last path requested of the forms and the file
    };
    const Case cases[] = {
        // Made against a version that holds most of the new bytes: it refers to them.
        {"a patch for another base", patchBytes(randomBytes(100, 9) + v.now.substr(100), v.now), "",
         packedBytes(v.now), 200, "packed"},
        {"a damaged patch", damaged, "", packedBytes(v.now), 200, "packed"},
        {"a patch that is not the one listed", damaged, good, packedBytes(v.now), 200, "packed"},
        {"a patch the host does not have", good, "", packedBytes(v.now), 404, "packed"},
        {"a patch that expands past the file's len", patchBytes(v.old, v.now + "tail"), "", "", 200, "whole"},
        {"a packed copy that is a zstd bomb", "", "", packedBytes(zeros), 200, "whole"},
        {"a packed copy of other bytes", "", "", packedBytes(v.old), 200, "whole"},
    };
    for (const Case& c : cases) {
        UpdateHarness h;
        h.home.write("data/QVTR/a.bin", v.old);
        DownloadEntry entry{"a.bin", DownloadState::Pending, static_cast<std::int64_t>(v.now.size()), md5Of(v.now)};
        entry.localMd5 = md5Of(v.old);
        if (!c.patch.empty()) {
            entry.patches.emplace(entry.localMd5, formFor("patches/p.zst", c.listedPatch.empty() ? c.patch : c.listedPatch));
            h.primary.addFile("/pc-update/patches/p.zst", c.patch);
            if (c.patchStatus != 200) h.primary.setFault("/pc-update/patches/p.zst", Fault::withStatus(c.patchStatus));
        }
        if (!c.packed.empty()) {
            entry.packed = formFor("packed/c.zst", c.packed);
            h.primary.addFile("/pc-update/packed/c.zst", c.packed);
        }
        h.primary.addFile("/pc-update/a.bin", v.now);
        h.state.currentBaseUrl = h.primaryBase();
        h.state.downloadList = {entry};
        h.state.totalCount = 1;
        h.runDownloadPhaseWithWindow();

        EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED)) << c.name;
        EXPECT_TRUE(readFile(h.gameFolder + "a.bin") == v.now) << c.name;
        // Every form at most once: a form that failed is never asked for again.
        EXPECT_EQ(requestsFor(h.primary, "/pc-update/patches/p.zst"), c.patch.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(requestsFor(h.primary, "/pc-update/packed/c.zst"), c.packed.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(requestsFor(h.primary, "/pc-update/a.bin"), std::string(c.fetchedAs) == "whole" ? 1 : 0) << c.name;
        expectNoPartialFiles(h.gameFolder, c.name);
    }
}

// A run cut short while the patch arrived leaves its body with a note; the next whole run keeps
// it through the leftover sweep and asks the host only for the rest of the patch.
TEST(FormFetch, TheNextRunContinuesAPatchCutShort) {
    UpdateHarness h;  // first: the digests below need the MD5 library it loads
    const std::string old = randomBytes(600'000, 5);
    const std::string now = old.substr(0, 100'000) + randomBytes(300'000, 6) + old.substr(400'000);
    const std::string patch = patchBytes(old, now);
    ASSERT_GT(patch.size(), kNotedBodyMinimum) << "a body this short would get no note";
    const FileForm patchForm = formFor("patches/new/old.zst", patch);
    h.fillGameFolder(30);
    h.home.write("data/QVTR/a.bin", old);
    const std::string updates = h.primaryBase() + "\n";
    const std::string files = R"({"assets":{"a.bin":{"len":)" + std::to_string(now.size()) + R"(,"md5":")" +
                              md5Of(now) + R"(","patches":{")" + md5Of(old) + R"(":)" + formJson(patchForm) + "}}}}";
    h.primary.addFile("/pc-update/updates.txt", updates);
    h.primary.addFile("/pc-update/loginFiles.txt", files);
    h.primary.addFile("/pc-update/patches/new/old.zst", patch);
    h.primary.addFile("/pc-update/a.bin", now);

    // The earlier run: one attempt at the patch's body, broken off half way, then nothing.
    h.primary.setFault("/pc-update/patches/new/old.zst", Fault::dropMidBody(1));
    const DownloadEntry body{"a.bin", DownloadState::Pending, patchForm.len, patchForm.md5};
    ResumableBody resume;
    FetchContext context;
    ASSERT_EQ(fetchOnce({body}, body, h.primaryBase(), gameFileAddress(patchForm.path),
                        h.gameFolder + "a.bin.patch", resume, context),
              Attempt::Interrupted);
    const std::uint64_t kept = fs::file_size(h.gameFolder + "a.bin.patch.part");
    ASSERT_GT(kept, 0u);
    const std::uint64_t sentBefore = h.primary.bodyBytesSent();

    h.runUpdateWithWindow();
    EXPECT_THAT(h.messages(), ElementsAre(UM_UPDATE_FINISHED));
    EXPECT_TRUE(readFile(h.gameFolder + "a.bin") == now);
    EXPECT_EQ(h.primary.bodyBytesSent() - sentBefore, updates.size() + files.size() + patch.size() - kept);
    EXPECT_EQ(requestsFor(h.primary, "/pc-update/a.bin"), 0);
    EXPECT_FALSE(fs::exists(partialNotePath(h.gameFolder + "a.bin.patch.part")));
    expectNoPartialFiles(h.gameFolder, "continued patch");
}

TEST(FormFetch, TheFirstFormIsThePatchForTheLocalVersionElseThePackedCopy) {
    DownloadEntry entry{"a.bin", DownloadState::Pending, 1000, std::string(32, 'a')};
    EXPECT_EQ(firstForm(entry), nullptr);
    EXPECT_EQ(bytesToFetch(entry), 1000);
    entry.patches.emplace(std::string(32, 'b'), FileForm{"p", 10, std::string(32, 'c')});
    EXPECT_EQ(bytesToFetch(entry), 1000) << "a patch for another version";
    entry.packed = FileForm{"k", 600, std::string(32, 'd')};
    EXPECT_EQ(bytesToFetch(entry), 600);
    entry.localMd5 = std::string(32, 'b');
    EXPECT_EQ(bytesToFetch(entry), 10);
    // A result that cannot be checked is never rebuilt: such files come whole.
    for (const auto& change : std::vector<std::function<void(DownloadEntry&)>>{
             [](DownloadEntry& e) { e.expectedSize = 0; },
             [](DownloadEntry& e) { e.expectedMd5 = "not a digest"; },
             [](DownloadEntry& e) { e.package = true; },
         }) {
        DownloadEntry unchecked = entry;
        change(unchecked);
        EXPECT_EQ(firstForm(unchecked), nullptr);
    }
    // The disk holds the new copy and the form beside it until the file is rebuilt.
    EXPECT_EQ(spaceNeeded({entry}, 512), 1024u + 512u);
}

}  // namespace

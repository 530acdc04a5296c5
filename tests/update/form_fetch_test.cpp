#include "update/form_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <zstd.h>

#include "platform/hex.h"
#include "platform/signature_scheme.h"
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

std::string sha256Of(const std::string& bytes) { return platform::encodeHex(platform::sha256Of(bytes)); }

// An MD5 twin (bytes whose MD5 is the listed one, under a "sha256" of other bytes) is refused
// wherever it arrives: as the file, as a form's body (even one that would rebuild the right file),
// and as the file a form rebuilds. Nothing of it is put in place or left beside the file. The
// twin is faked: its own MD5 is listed, beside the SHA-256 of the bytes meant.
TEST(FormFetch, AnMd5TwinIsNeverPutInPlace) {
    const Versions v;
    const std::string patch = patchBytes(v.old, v.now);
    const std::string packed = packedBytes(v.now);
    // The same bytes packed again, with a checksum in the frame: another body that unpacks alike.
    std::string samePackedOtherFrame(ZSTD_compressBound(v.now.size()) + 4, '\0');
    {
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
        samePackedOtherFrame.resize(ZSTD_compress2(cctx, samePackedOtherFrame.data(), samePackedOtherFrame.size(),
                                                   v.now.data(), v.now.size()));
        ZSTD_freeCCtx(cctx);
    }
    ASSERT_TRUE(samePackedOtherFrame != packed);
    TempFolder scratch;
    std::uint64_t size = 0;
    std::string error;
    ASSERT_TRUE(makePatch(scratch.write("old", v.old), scratch.write("new", v.now), scratch.file("patch"),
                          {16 * 1024, 64 * 1024, 1}, size, error)) << error;
    const std::string otherPatch = readFile(scratch.file("patch"));
    ASSERT_TRUE(otherPatch != patch);
    const std::string twin = v.now.substr(0, v.now.size() - 5) + "twin!";

    enum class Way { Whole, Forms };
    struct Case {
        const char* name;
        Way way;
        std::string served;      // at the listed path
        std::string listedSha;   // of the bytes meant
        bool patchForm;          // else a packed copy, for Way::Forms
        std::string fileMd5Of;   // the file's listed MD5 is of these bytes
    };
    const Case cases[] = {
        {"the file", Way::Whole, twin, sha256Of(v.now), false, twin},
        // Without the SHA-256 these would rebuild the right file: only the body's digest refuses it.
        {"a packed copy's body", Way::Forms, samePackedOtherFrame, sha256Of(packed), false, v.now},
        {"a patch's body", Way::Forms, otherPatch, sha256Of(patch), true, v.now},
        // An honest form of the twin: what it rebuilds has the file's MD5 but not its SHA-256.
        {"the file rebuilt from a packed copy", Way::Forms, packedBytes(twin), sha256Of(packedBytes(twin)), false,
         twin},
        {"the file rebuilt from a patch", Way::Forms, patchBytes(v.old, twin), sha256Of(patchBytes(v.old, twin)),
         true, twin},
    };
    for (const Case& c : cases) {
        UpdateHarness h;
        h.home.write("data/QVTR/a.bin", v.old);
        DownloadEntry entry{"a.bin", DownloadState::Pending, static_cast<std::int64_t>(v.now.size()),
                            md5Of(c.fileMd5Of)};
        entry.expectedSha256 = sha256Of(v.now);
        entry.localMd5 = md5Of(v.old);
        const std::string formPath = c.patchForm ? "patches/p.zst" : "packed/c.zst";
        FileForm form = formFor(formPath, c.served);
        form.sha256 = c.listedSha;
        if (c.patchForm) {
            entry.patches.emplace(entry.localMd5, form);
        } else {
            entry.packed = form;
        }
        h.primary.addFile("/pc-update/" + (c.way == Way::Whole ? std::string("a.bin") : formPath), c.served);
        h.state.currentBaseUrl = h.primaryBase();
        h.state.downloadList = {entry};
        FetchContext context;
        if (c.way == Way::Whole) {
            ResumableBody resume;
            EXPECT_EQ(fetchOnce(h.state.downloadList, entry, h.primaryBase(), gameFileAddress("a.bin"), h.gameFolder + "a.bin",
                                resume, context),
                      Attempt::Permanent)
                << c.name;
        } else {
            EXPECT_EQ(fetchForms(h.state, entry, context), FormFetch::NotPlaced) << c.name;
            EXPECT_EQ(requestsFor(h.primary, "/pc-update/" + formPath), 1) << c.name;
        }
        EXPECT_TRUE(readFile(h.gameFolder + "a.bin") == v.old) << c.name;
        EXPECT_TRUE(context.written.empty()) << c.name;
        expectNoPartialFiles(h.gameFolder, c.name);
    }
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

/*
 * Makes patches and packed copies with the patch maker, rebuilds the new content through
 * `applyPatch` and `unpackCopy`, and compares both the result code and the bytes that reached the
 * sink. `patchOf` leaves the old file, the new file and the patch in the caller's temp folder, and
 * the tests open them again by name. Input the maker would not write, such as oversized segments
 * or a frame with a huge window, is put together byte by byte in `segmentHeader` and
 * `frameClaimingWindow`. Each refusal is tied to its own result code, so the tests also fix which
 * check answers for which kind of bad input.
 */
#include "transfer/file_patch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <zstd.h>

#include "tests/fixtures/random_bytes.h"
#include "tests/fixtures/temp_folder.h"
#include "tools/patch_maker.h"

namespace {

using testing_support::randomBytes;
using testing_support::TempFolder;
using testing_support::readFile;

// `old` with a few bytes inserted near its start and a block overwritten further on: every
// later segment of the new file sits a little off its place in the old one.
std::string edited(const std::string& old, std::size_t insertAt, std::size_t blockAt) {
    std::string changed = old;
    // The insertion comes first, so `blockAt` counts in the lengthened string. The overwrite keeps
    // the length as long as 4096 bytes remain there: 300,000 old bytes become 301,000.
    changed.insert(insertAt, randomBytes(1000, 7));
    changed.replace(blockAt, 4096, randomBytes(4096, 8));
    return changed;
}

// `bytes` holds what the sink received even when `result` is a failure, which lets the tests bound
// the output of a refused rebuild.
struct Rebuilt {
    RebuildResult result;
    std::string bytes;
};

// The sink accepts every piece, so `SinkRefused` cannot come from here; that result needs a sink
// of its own.
Rebuilt apply(const std::string& oldPath, const std::string& patchPath, std::int64_t length) {
    Rebuilt out{};
    out.result = applyPatch(oldPath, patchPath, length, [&out](const char* data, std::size_t size) {
        out.bytes.append(data, size);
        return true;
    });
    return out;
}

Rebuilt unpack(const std::string& packedPath, std::int64_t length) {
    Rebuilt out{};
    out.result = unpackCopy(packedPath, length, [&out](const char* data, std::size_t size) {
        out.bytes.append(data, size);
        return true;
    });
    return out;
}

// The inputs are stored as `name` plus ".old" and ".new", and callers rely on those names. The
// checks are EXPECT because gtest's ASSERT macros need a function returning void.
std::string patchOf(const TempFolder& dir, const std::string& old, const std::string& now,
                    const PatchShape& shape, const std::string& name = "p.zst") {
    const std::string oldPath = dir.write(name + ".old", old);
    const std::string newPath = dir.write(name + ".new", now);
    std::uint64_t size = 0;
    std::string error;
    EXPECT_TRUE(makePatch(oldPath, newPath, dir.file(name), shape, size, error)) << error;
    EXPECT_EQ(readFile(dir.file(name)).size(), size);
    return readFile(dir.file(name));
}

// A segment header as the format writes it.
std::string segmentHeader(std::uint64_t oldOffset, std::uint64_t oldLength, std::uint64_t length,
                          std::uint32_t magic = kPatchSegmentMagic,
                          std::uint32_t size = kPatchSegmentHeaderSize) {
    std::string header;
    // Writes the lowest byte first, so `put(29, 4)` appends 1D 00 00 00. With at most 8 bytes the
    // largest shift is 56, which stays within the 64-bit value.
    const auto put = [&header](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(magic, 4);
    // `size` is only the number written in the field; the bytes laid out stay the same, so a
    // header can state a size that disagrees with its content.
    put(size, 4);
    header.append(kPatchSegmentTag, sizeof kPatchSegmentTag);
    put(oldOffset, 8);
    put(oldLength, 8);
    put(length, 8);
    return header;
}

// A zstd frame of `content` without a content size, whose window descriptor then claims a
// window of 2^windowLog: the header alone says how much memory the decoder would need.
std::string frameClaimingWindow(const std::string& content, int windowLog) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // Without the content size zstd does not write a single-segment frame, so byte 5 is a window
    // descriptor and can be overwritten below.
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 10);
    std::string frame(ZSTD_compressBound(content.size()) + 64, '\0');
    ZSTD_outBuffer out{frame.data(), frame.size(), 0};
    ZSTD_inBuffer in{content.data(), content.size(), 0};
    // Zero means the frame is complete and flushed. The output buffer exceeds the compression
    // bound, so one call is enough.
    EXPECT_EQ(ZSTD_compressStream2(context, &out, &in, ZSTD_e_end), 0u);
    ZSTD_freeCCtx(context);
    frame.resize(out.pos);
    // Magic (4 bytes), frame header descriptor (no single segment: a window descriptor follows).
    EXPECT_EQ(static_cast<unsigned char>(frame[4]) & 0x20, 0);
    // The upper five bits hold the exponent above 10 and the lower three a fraction, left at zero.
    // For a `windowLog` of 31 this gives 21 << 3 = 168, a claim of 2 GiB, while the compressed
    // data stays as it was.
    frame[5] = static_cast<char>((windowLog - 10) << 3);
    return frame;
}

TEST(FilePatch, RebuildsTheNewFileForEveryShape) {
    const std::string base = randomBytes(600'000, 1);
    struct Case {
        const char* name;
        std::string old, now;
        PatchShape shape;
        bool cheap;  // costs what changed
    };
    // The shape's first two numbers are the segment size and the window size. "to nothing" must
    // not be marked cheap: its new size is 0, and no patch size is below 0 / 20.
    const Case cases[] = {
        {"one segment", base, edited(base, 10, 300'000), {}, true},
        // Shifted content over many segments, each against a window much smaller than the file.
        {"segments", base, edited(base, 100, 400'000), {64 * 1024, 160 * 1024, 19}, true},
        // The old bytes lie far from where the sizes place them: correct, if not cheap.
        {"grown twice", base, base + edited(base, 5, 500'000), {64 * 1024, 128 * 1024, 3}, false},
        {"from nothing", "", base.substr(0, 70'000), {32 * 1024, 64 * 1024, 3}, false},
        {"to nothing", base, "", {}, false},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        const std::string patch = patchOf(dir, c.old, c.now, c.shape);
        const Rebuilt rebuilt =
            apply(dir.file("p.zst.old"), dir.file("p.zst"), static_cast<std::int64_t>(c.now.size()));
        EXPECT_EQ(rebuilt.result, RebuildResult::Done) << c.name << ": " << rebuildResultName(rebuilt.result);
        // Compared as a bool so that a failure does not print hundreds of thousands of random
        // bytes.
        EXPECT_TRUE(rebuilt.bytes == c.now) << c.name;
        // What changed is what the patch costs, not the file.
        if (c.cheap) {
            // For the 601,000-byte results the limit is 30,050 bytes, while the edit brought in
            // 5,096 new ones. Random bytes do not compress, so a patch that missed the old content
            // would come out near the full size.
            EXPECT_LT(patch.size(), c.now.size() / 20) << c.name << ": " << patch.size();
        }
    }
}

TEST(FilePatch, SegmentsLieEachAgainstTheirOwnWindow) {
    TempFolder dir;
    const std::string old = randomBytes(300'000, 2);
    const std::string patch = patchOf(dir, old, edited(old, 50, 200'000), {40'000, 60'000, 3});
    // Every segment starts with its header: 8 segments for 301,000 bytes, windows inside the old file.
    std::size_t headers = 0;
    // The search uses only the first 12 bytes, where the headers agree whatever their offsets and
    // lengths, so the zeros passed here do not matter.
    for (std::size_t at = patch.find(segmentHeader(0, 0, 0).substr(0, 12)); at != std::string::npos;
         at = patch.find(segmentHeader(0, 0, 0).substr(0, 12), at + 1)) {
        ++headers;
    }
    // 301,000 / 40,000 gives seven full segments and a last one of 21,000 bytes.
    EXPECT_EQ(headers, 8u);
}

TEST(FilePatch, RefusesWhatDoesNotFitTheOldFileOrTheLength) {
    const std::string old = randomBytes(200'000, 3);
    const std::string now = edited(old, 10, 100'000);
    TempFolder dir;
    const std::string patch = patchOf(dir, old, now, {50'000, 80'000, 3});
    const std::string oldPath = dir.file("p.zst.old");
    const auto length = static_cast<std::int64_t>(now.size());
    std::string damaged = patch;
    // XOR with a nonzero value changes the byte whatever it was; storing a fixed value could leave
    // it as it is.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    struct Case {
        const char* name;
        std::string patch;
        std::string old;  // empty: the right old file
        std::int64_t length;
        RebuildResult expected;
    };
    // A base of equal length can be read but decodes wrongly, hence Damaged; one of 1,000 bytes
    // ends before the windows do, hence OldUnreadable. "cut after a segment" searches from
    // position 1 to pass the first header, which leaves one intact segment and so TooShort rather
    // than Damaged. The window at 199,999 with length 2 ends one byte past the 200,000-byte file.
    // UINT64_MAX + 2 wraps to 1, so a plain sum of offset and length would seem to fit.
    const Case cases[] = {
        {"another base", patch, randomBytes(200'000, 4), length, RebuildResult::Damaged},
        {"a shorter base", patch, old.substr(0, 1000), length, RebuildResult::OldUnreadable},
        {"damaged", damaged, "", length, RebuildResult::Damaged},
        {"cut short", patch.substr(0, patch.size() - 7), "", length, RebuildResult::Damaged},
        {"cut after a segment", patch.substr(0, patch.find(segmentHeader(0, 0, 0).substr(0, 12), 1)), "",
         length, RebuildResult::TooShort},
        {"expands past the length", patch, "", length - 1, RebuildResult::TooLong},
        {"longer length", patch, "", length + 1, RebuildResult::TooShort},
        {"trailing bytes", patch + "xyz", "", length, RebuildResult::Damaged},
        {"segment too large", segmentHeader(0, 0, kMaxPatchSegment + 1), "", length, RebuildResult::Damaged},
        {"window too large", segmentHeader(0, kMaxPatchWindow + 1, 10), "", length, RebuildResult::Damaged},
        {"window past the old file", segmentHeader(199'999, 2, 10), "", length, RebuildResult::OldUnreadable},
        {"window offset overflows", segmentHeader(UINT64_MAX, 2, 10), "", length, RebuildResult::OldUnreadable},
        {"empty segment", segmentHeader(0, 10, 0), "", length, RebuildResult::Damaged},
        {"other magic", segmentHeader(0, 10, 10, 0x184D2A50), "", length, RebuildResult::Damaged},
        {"other header size", segmentHeader(0, 10, 10, kPatchSegmentMagic, 29), "", length, RebuildResult::Damaged},
        {"no frame after the header", segmentHeader(0, 10, 10), "", length, RebuildResult::Damaged},
        {"a frame asking for a huge window", segmentHeader(0, 10, 100) + frameClaimingWindow(std::string(100, 'a'), 31),
         "", length, RebuildResult::Damaged},
        {"negative length", patch, "", -1, RebuildResult::Damaged},
    };
    for (const Case& c : cases) {
        const std::string patchPath = dir.write("case.zst", c.patch);
        const std::string base = c.old.empty() ? oldPath : dir.write("case.old", c.old);
        const Rebuilt rebuilt = apply(base, patchPath, c.length);
        EXPECT_EQ(rebuilt.result, c.expected) << c.name << ": " << rebuildResultName(rebuilt.result);
        // A refused rebuild may already have delivered bytes, but not more than the length. The
        // clamp to 0 matters for the length -1, which would otherwise convert to a huge limit that
        // anything meets.
        EXPECT_LE(rebuilt.bytes.size(), static_cast<std::size_t>(std::max<std::int64_t>(c.length, 0))) << c.name;
    }
    EXPECT_EQ(apply(dir.file("missing"), dir.file("p.zst"), length).result, RebuildResult::OldUnreadable);
    EXPECT_EQ(apply(oldPath, dir.file("missing"), length).result, RebuildResult::Unreadable);
    // The patch and the base are the right ones here, so the sink's false is the sole reason to
    // stop.
    EXPECT_EQ(applyPatch(oldPath, dir.file("p.zst"), length, [](const char*, std::size_t) { return false; }),
              RebuildResult::SinkRefused);
}

TEST(PatchMaker, StopsWhenInterruptedAndLeavesNothing) {
    TempFolder dir;
    const std::string old = dir.write("old", randomBytes(100'000, 5));
    const std::string now = dir.write("new", randomBytes(100'000, 6));
    // Set before the work starts, so the outcome does not depend on timing.
    const std::atomic<bool> interrupt{true};
    std::uint64_t size = 0;
    std::string error;
    EXPECT_FALSE(makePatch(old, now, dir.file("p"), {16 * 1024, 32 * 1024, 1, &interrupt}, size, error));
    EXPECT_EQ(error, kPatchMakingInterrupted);
    EXPECT_FALSE(makePackedCopy(now, dir.file("c"), 1, size, error, &interrupt));
    EXPECT_EQ(error, kPatchMakingInterrupted);
    // `readFile` answers "<missing>" for a file that is not there, which tells it apart from an
    // empty one left behind.
    EXPECT_EQ(readFile(dir.file("p")), "<missing>");
    EXPECT_EQ(readFile(dir.file("c")), "<missing>");
}

TEST(PackedCopy, UnpacksToItsLengthAndRefusesBombs) {
    TempFolder dir;
    std::string text;
    // The numbers repeat after 977 lines, about 27 KB, so the text runs through them roughly
    // eleven times and packs far below the tenth checked further down.
    for (int i = 0; text.size() < 300'000; ++i) text += "line " + std::to_string(i % 977) + " of the game's text\n";
    std::uint64_t size = 0;
    std::string error;
    ASSERT_TRUE(makePackedCopy(dir.write("text", text), dir.file("text.zst"), 19, size, error)) << error;
    const std::string packed = readFile(dir.file("text.zst"));
    EXPECT_EQ(packed.size(), size);
    EXPECT_LT(packed.size(), text.size() / 10);
    const auto length = static_cast<std::int64_t>(text.size());

    // 16 MiB of zeros in a few hundred bytes: stopped at the length, never written whole.
    const std::string zeros(16 << 20, '\0');
    std::string bomb(ZSTD_compressBound(zeros.size()), '\0');
    bomb.resize(ZSTD_compress(bomb.data(), bomb.size(), zeros.data(), zeros.size(), 3));
    struct Case {
        const char* name;
        std::string packed;
        std::int64_t length;
        RebuildResult expected;
    };
    // Frames may follow one another, and the length then covers their sum. A complete frame that
    // yields too little is TooShort, while one cut inside is Damaged; empty input is Damaged too,
    // as it holds no frame. The huge-window frame is given its true length of 1,000, so the window
    // claim is all that can get it refused.
    const Case cases[] = {
        {"whole", packed, length, RebuildResult::Done},
        {"two frames", packed + packed, 2 * length, RebuildResult::Done},
        {"a bomb", bomb, 1 << 20, RebuildResult::TooLong},
        {"a frame asking for a huge window", frameClaimingWindow(text.substr(0, 1000), 31), 1000,
         RebuildResult::Damaged},
        {"past the length", packed, length - 1, RebuildResult::TooLong},
        {"short of the length", packed, length + 1, RebuildResult::TooShort},
        {"cut short", packed.substr(0, packed.size() - 3), length, RebuildResult::Damaged},
        {"trailing garbage", packed + "garbage", length, RebuildResult::Damaged},
        {"empty", "", length, RebuildResult::Damaged},
        {"not zstd", text.substr(0, 5000), length, RebuildResult::Damaged},
    };
    for (const Case& c : cases) {
        const Rebuilt rebuilt = unpack(dir.write("case.zst", c.packed), c.length);
        EXPECT_EQ(rebuilt.result, c.expected) << c.name << ": " << rebuildResultName(rebuilt.result);
        EXPECT_LE(rebuilt.bytes.size(), static_cast<std::size_t>(c.length)) << c.name;
        if (c.expected == RebuildResult::Done) {
            // Two successful cases exist, and the length tells the single text from the doubled
            // one.
            EXPECT_TRUE(rebuilt.bytes == (c.length == length ? text : text + text)) << c.name;
        }
    }
}

}  // namespace

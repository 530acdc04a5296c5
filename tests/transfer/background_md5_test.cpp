#include "transfer/background_md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/hex.h"
#include "platform/signature_scheme.h"
#include "tests/fixtures/temp_folder.h"
#include "transfer/file_md5.h"

namespace {

std::string sha256Of(const std::string& bytes) { return platform::encodeHex(platform::sha256Of(bytes)); }

std::string randomBytes(std::size_t size, std::mt19937& rng) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    return data;
}

// Feeds `data` in uneven pieces of at most `largestPiece` bytes.
void feedInPieces(BackgroundMd5& digest, const std::string& data, std::size_t largestPiece,
                  std::mt19937& rng) {
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t piece = std::min<std::size_t>(data.size() - at, 1 + rng() % largestPiece);
        digest.feed(data.data() + at, piece);
        at += piece;
    }
}

// One object, many digests in a row, over block shapes from one byte to more than a body: every
// digest equals the file digest of its bytes. Blocks handed over out of order, one block digested
// twice or one left out, or a tail taken before the blocks ahead of it, give another digest.
TEST(BackgroundMd5, EveryDigestInARowMatchesTheWholeBody) {
    ASSERT_TRUE(loadMd5Library());
    testing_support::TempFolder dir;
    std::mt19937 rng(11);
    struct Shape {
        std::size_t blockSize, blockCount, largestPiece;
    };
    const Shape shapes[] = {{1, 1, 5}, {7, 3, 40}, {4096, 2, 70000}, {64 << 10, 16, 16384},
                            {1 << 20, 1, 3000}};
    const std::size_t sizes[] = {0, 1, 4095, 4096, 65536, 65537, 3 * (1 << 20) + 5};
    bool withSha256 = false;
    for (const Shape& shape : shapes) {
        BackgroundMd5 digest(md5Library(), shape.blockSize, shape.blockCount);
        for (const std::size_t size : sizes) {
            // Byte-sized blocks make a megabyte a million hand-overs; small bodies show the same.
            if (shape.blockSize < 64 && size > 4096) continue;
            const std::string data = randomBytes(size, rng);
            // Every other digest has its SHA-256 beside it, from the same pass.
            withSha256 = !withSha256;
            digest.restart(withSha256);
            feedInPieces(digest, data, shape.largestPiece, rng);
            EXPECT_EQ(digest.finish(), fileMd5(dir.write("f", data)))
                << "block " << shape.blockSize << " x " << shape.blockCount << ", body " << size;
            EXPECT_EQ(digest.finishedSha256(), withSha256 ? sha256Of(data) : "")
                << "block " << shape.blockSize << " x " << shape.blockCount << ", body " << size;
        }
    }
}

// A digest dropped halfway (a transfer that broke off) leaves nothing behind in the next one, and
// a kept part read from disk comes before the bytes fed after it.
TEST(BackgroundMd5, ADroppedDigestLeavesNothingAndAKeptPartComesFirst) {
    ASSERT_TRUE(loadMd5Library());
    testing_support::TempFolder dir;
    std::mt19937 rng(13);
    const std::string data = randomBytes(2 * (1 << 20) + 333, rng);
    const std::string whole = fileMd5(dir.write("whole", data));
    BackgroundMd5 digest(md5Library(), 4096, 4);

    digest.restart();
    feedInPieces(digest, randomBytes(1 << 20, rng), 16384, rng);
    digest.restart();
    feedInPieces(digest, data, 16384, rng);
    EXPECT_EQ(digest.finish(), whole);

    const std::size_t kept = 1 << 20;
    const std::string partial = dir.write("partial", data.substr(0, kept) + "not part of it");
    digest.restart(true);
    ASSERT_TRUE(digest.feedFile(partial, kept));
    feedInPieces(digest, data.substr(kept), 16384, rng);
    EXPECT_EQ(digest.finish(), whole);
    EXPECT_EQ(digest.finishedSha256(), sha256Of(data));
    digest.restart(true);
    feedInPieces(digest, randomBytes(1 << 20, rng), 16384, rng);
    digest.restart();
    feedInPieces(digest, data, 16384, rng);
    EXPECT_EQ(digest.finish(), whole);
    EXPECT_EQ(digest.finishedSha256(), "") << "not asked for this time";

    digest.restart();
    EXPECT_FALSE(digest.feedFile(dir.file("missing"), 1));
}

}  // namespace

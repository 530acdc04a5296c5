/*
 * Compares digests computed piece by piece with fileMd5 over the same bytes on disk. The MD5
 * library has to be loaded before md5Library() is handed to a stream; data then goes in through
 * feed or feedFile, and finish gives the digest. Fixed random seeds make the data repeatable.
 */
#include "transfer/md5_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/fixtures/temp_folder.h"
#include "transfer/file_md5.h"

namespace {

// Fed in uneven pieces, the stream gives the same digest as the whole file.
TEST(Md5Stream, MatchesTheFileDigestForAnyPieceSizes) {
    ASSERT_TRUE(loadMd5Library());
    testing_support::TempFolder dir;
    std::mt19937 rng(7);
    const size_t mib = size_t{1} << 20;
    // Covers the empty stream and sizes just below, at and beyond whole mebibytes, where buffering
    // mistakes tend to show.
    for (const size_t size : {size_t{0}, size_t{1}, mib - 1, mib, 3 * mib + 5, 9 * mib}) {
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        Md5Stream stream(md5Library());
        for (size_t at = 0; at < size;) {
            // Between 1 and 70000 bytes, capped by what is left so the last piece ends exactly at
            // size.
            const size_t piece = std::min<size_t>(size - at, 1 + rng() % 70000);
            stream.feed(data.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(stream.size(), size);
        EXPECT_EQ(stream.finish(), fileMd5(dir.write("f", data))) << size;
    }
}

// A kept part read back from disk, then the rest as it arrives: the digest of the whole.
TEST(Md5Stream, APrefixFromAFileThenTheRest) {
    ASSERT_TRUE(loadMd5Library());
    testing_support::TempFolder dir;
    std::string data(3 * (size_t{1} << 20) + 17, '\0');
    std::mt19937 rng(9);
    for (char& c : data) c = static_cast<char>(rng());
    const std::string whole = dir.write("whole", data);
    for (const size_t kept : {size_t{1}, size_t{1} << 20, data.size() - 1}) {
        // The file is longer than the kept part, so feedFile must stop after kept bytes; the extra
        // tail would change the digest.
        const std::string partial = dir.write("partial", data.substr(0, kept) + "tail on disk");
        Md5Stream stream(md5Library());
        ASSERT_TRUE(stream.feedFile(partial, kept)) << kept;
        stream.feed(data.data() + kept, data.size() - kept);
        EXPECT_EQ(stream.finish(), fileMd5(whole)) << kept;
    }
    Md5Stream tooShort(md5Library());
    // Three bytes cannot supply four, so a short file is a failure and not a shorter prefix.
    EXPECT_FALSE(tooShort.feedFile(dir.write("short", "abc"), 4));
    EXPECT_FALSE(tooShort.feedFile(dir.file("missing"), 1));
}

}  // namespace

#include "transfer/md5_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/fixtures/temp_folder.h"
#include "transfer/file_md5.h"

namespace {

// Fed in uneven pieces, the stream gives the same digest as the whole file, around the sizes at
// which it starts handing pieces to its thread.
TEST(Md5Stream, MatchesTheFileDigestForAnyPieceSizes) {
    ASSERT_TRUE(loadMd5Library());
    testing_support::TempFolder dir;
    std::mt19937 rng(7);
    const size_t mib = size_t{1} << 20;
    for (const size_t size : {size_t{0}, size_t{1}, mib - 1, mib, 3 * mib + 5, 9 * mib}) {
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        Md5Stream stream(md5Library());
        for (size_t at = 0; at < size;) {
            const size_t piece = std::min<size_t>(size - at, 1 + rng() % 70000);
            stream.feed(data.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(stream.size(), size);
        EXPECT_EQ(stream.finish(), fileMd5(dir.write("f", data))) << size;
    }
}

}  // namespace

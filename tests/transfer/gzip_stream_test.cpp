/*
 * Checks the streaming gzip decoder with bodies made by gzipList: whole, joined, cut, damaged and
 * hugely expanding. decode() feeds a fresh stream piece by piece and stops at the first piece
 * refused. A false from feed() means bad bytes or a sink that wants no more, while a body that
 * merely ends early shows only in complete(), so a caller needs both answers.
 */
#include "transfer/gzip_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "manifest/list_gzip.h"

namespace {

std::string text(std::size_t size) {
    std::string bytes(size, '\0');
    // The index stays within the eleven letters, and the shift changes every 997 bytes: byte 997
    // is letter 7, 't', moved by one to 'u'.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>("list entry "[i % 11] + i / 997 % 3);
    return bytes;
}

struct Outcome {
    bool fed;
    bool complete;
    std::string decoded;
};

// Feeds `body` in pieces of `piece` bytes.
Outcome decode(const std::string& body, std::size_t piece) {
    GzipStream stream;
    Outcome outcome{true, false, {}};
    // An empty body never enters the loop, so it counts as fed but not complete.
    for (std::size_t at = 0; at < body.size() && outcome.fed; at += piece) {
        outcome.fed = stream.feed(body.data() + at, std::min(piece, body.size() - at),
                                  [&](const char* data, std::size_t size) {
                                      outcome.decoded.append(data, size);
                                      return true;
                                  });
    }
    outcome.complete = stream.complete();
    return outcome;
}

TEST(GzipStream, CompleteOnlyWithEveryMemberWholeAndNothingElse) {
    const std::string first = text(100 * 1024);
    const std::string second = text(3000);
    const std::string a = *gzipList(first);
    const std::string b = *gzipList(second);
    std::string badCrc = a;
    // A gzip member ends in four bytes of CRC-32 and four of length, so 6 and 2 from the end each
    // hit the third byte of a field. The compressed data stays sound, and only the trailer can
    // give the damage away.
    badCrc[badCrc.size() - 6] ^= 0x01;  // the trailer's CRC-32
    std::string badLength = a;
    badLength[badLength.size() - 2] ^= 0x01;  // the trailer's length
    struct Case {
        const char* name;
        std::string body;
        bool fed, complete;
        std::string decoded;  // checked when complete
    };
    const Case cases[] = {
        {"one member", a, true, true, first},
        {"two members", a + b, true, true, first + second},
        {"empty list", *gzipList(""), true, true, ""},
        {"cut in the trailer", a.substr(0, a.size() - 3), true, false, {}},
        {"cut in the stream", a.substr(0, a.size() / 2), true, false, {}},
        {"nothing", "", true, false, {}},
        {"wrong CRC-32", badCrc, false, false, {}},
        {"wrong length", badLength, false, false, {}},
        {"garbage after the member", a + "junk", false, false, {}},
        {"no gzip at all", first.substr(0, 500), false, false, {}},
    };
    for (const Case& c : cases) {
        // Pieces of one byte split the header and trailer at every place; the largest size hands
        // over the whole body at once.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Outcome outcome = decode(c.body, piece);
            EXPECT_EQ(outcome.fed, c.fed);
            EXPECT_EQ(outcome.complete, c.complete);
            if (c.complete) {
                EXPECT_TRUE(outcome.decoded == c.decoded) << "decoded bytes differ";
            }
        }
    }
}

// The sink sees pieces of bounded size and may stop the decoding at any of them.
TEST(GzipStream, TheSinkBoundsWhatABombExpandsTo) {
    const std::string bomb = *gzipList(std::string(std::size_t{32} << 20, 'z'));
    GzipStream stream;
    std::size_t seen = 0;
    std::size_t largest = 0;
    const auto sink = [&](const char*, std::size_t size) {
        seen += size;
        largest = std::max(largest, size);
        return seen < 100 * 1024;
    };
    EXPECT_FALSE(stream.feed(bomb.data(), bomb.size(), sink));
    EXPECT_LE(largest, 16u * 1024);
    // Before the last piece the sum was under 100 KiB, and a piece adds at most 16 KiB.
    EXPECT_LT(seen, 100u * 1024 + 16 * 1024);
    EXPECT_FALSE(stream.feed(bomb.data(), 1, sink)) << "a stopped stream stays stopped";
    EXPECT_FALSE(stream.complete());
}

}  // namespace

#include "platform/sha256_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/hex.h"
#include "platform/signature_scheme.h"

namespace {

// The published vectors, and bodies fed in pieces of every shape: the digest is that of the
// whole, whatever the pieces (a piece lost, repeated or reordered gives another).
TEST(Sha256Stream, DigestsWhatWasFedWhateverThePieces) {
    const std::pair<std::string, const char*> vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& [message, digest] : vectors) {
        platform::Sha256Stream stream;
        stream.feed(message.data(), message.size());
        EXPECT_EQ(stream.finish(), digest) << message;
    }
    std::string body(300000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
    const std::string whole = platform::encodeHex(platform::sha256Of(body));
    for (const std::size_t piece : {std::size_t{63}, std::size_t{64}, std::size_t{65536}, body.size()}) {
        platform::Sha256Stream stream;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            stream.feed(body.data() + at, std::min(piece, body.size() - at));
            stream.feed(body.data(), 0);  // an empty piece adds nothing
        }
        EXPECT_EQ(stream.finish(), whole) << piece;
    }
    // A moved stream goes on where it was; a second finish gives nothing that could match.
    platform::Sha256Stream first;
    first.feed("ab", 2);
    platform::Sha256Stream moved = std::move(first);
    moved.feed("c", 1);
    EXPECT_EQ(moved.finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(moved.finish(), "");
}

}  // namespace

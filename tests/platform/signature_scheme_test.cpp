// The signature scheme against published vectors (RFC 8032 section 7.1, FIPS 180-2 "abc"), so
// that every build's implementation is held to the same answers.
#include "platform/signature_scheme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/temp_folder.h"

namespace {

// Each byte takes two hex digits, so N = 32 needs 64 of them, and "d7" at the front becomes 0xd7
// in bytes[0]. A wrong length fails the test without ending it, so the loop also checks the
// string's end: substr stays in range and bytes without digits remain zero.
template <std::size_t N>
std::array<unsigned char, N> fromHex(const std::string& hex) {
    std::array<unsigned char, N> bytes{};
    EXPECT_EQ(hex.size(), 2 * N);
    for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

// Key and signature are hex text for fromHex, while the message is passed on as raw bytes: "\x72"
// is one byte, not two digits.
struct Vector {
    std::string key;
    std::string message;
    std::string signature;
};

const std::vector<Vector> kVectors = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "\x72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(SignatureScheme, AcceptsThePublishedSignaturesAndNothingAltered) {
    for (const Vector& v : kVectors) {
        const auto key = fromHex<32>(v.key);
        const auto signature = fromHex<64>(v.signature);
        EXPECT_TRUE(platform::verifyEd25519(key, v.message, signature)) << v.key;

        // Each altered value is a copy, so the next check starts from the valid set again and just
        // one input is wrong at a time. Byte 10 lies in the first half of the 64, so the second
        // half of the signature stays intact.
        auto flipped = signature;
        flipped[10] ^= 1;
        EXPECT_FALSE(platform::verifyEd25519(key, v.message, flipped)) << "altered signature";
        EXPECT_FALSE(platform::verifyEd25519(key, v.message + "x", signature)) << "altered message";
        auto otherKey = key;
        otherKey[0] ^= 1;
        EXPECT_FALSE(platform::verifyEd25519(otherKey, v.message, signature)) << "other key";
    }
    // The second vector's signature under the first vector's key.
    EXPECT_FALSE(platform::verifyEd25519(fromHex<32>(kVectors[0].key), kVectors[1].message,
                                         fromHex<64>(kVectors[1].signature)));
}

TEST(SignatureScheme, DigestsOfMemoryAndOfFiles) {
    const auto abc256 = fromHex<32>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The two literals join into one string of 128 digits, the length fromHex<64> expects.
    const auto abc512 = fromHex<64>(
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
        "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(platform::sha256Of("abc"), abc256);

    testing_support::TempFolder temp;
    const std::string file = temp.write("abc.bin", "abc");
    EXPECT_EQ(platform::fileSha256(file), abc256);
    EXPECT_EQ(platform::fileSha512(file), abc512);

    // A file larger than one read, byte for byte the same digest as the memory form.
    std::string big(200000, '\0');
    // The pattern repeats every 251 bytes, which does not divide a power-of-two buffer size, so a
    // block skipped, repeated or swapped while reading would change the digest. For example, i = 9
    // gives 279 % 251 = 28.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    EXPECT_EQ(platform::fileSha256(temp.write("big.bin", big)), platform::sha256Of(big));

    // Failure is an empty result, not the digest of no data. The folder is a case of its own
    // because some systems open one and fail only on reading.
    EXPECT_FALSE(platform::fileSha256(temp.file("missing.bin")));
    EXPECT_FALSE(platform::fileSha512(temp.file("missing.bin")));
    EXPECT_FALSE(platform::fileSha256(temp.path())) << "a folder";
}

}  // namespace

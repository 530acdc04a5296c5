/*
 * Checks a file against the signature stored beside it. verifyFileSignature reads the signature
 * first, so the file is hashed only when one of the right size is there, then builds the message
 * once and tries it with each key until one accepts. Failures on the way come back as empty
 * optionals and end as false.
 */
#include "platform/file_signature.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/file_system.h"
#include "platform/hex.h"

namespace platform {
namespace {

// N bytes from exactly 2N hexadecimal digits.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> parseBytes(std::string_view hex) {
    std::array<unsigned char, N> bytes{};
    // Nothing here compares the text's length with 2N; decodeHex is relied on to refuse any other
    // length.
    if (!decodeHex(hex, bytes)) return std::nullopt;
    return bytes;
}

std::optional<Ed25519Signature> readSignature(std::string_view path) {
    FilePtr file = openFile(std::string(path) + std::string(fileSignatureSuffix), "rb");
    if (!file) return std::nullopt;
    // One byte more than a signature, so that a longer file shows itself: it fills all 65 bytes
    // and fails the size test, as a short one does.
    std::array<unsigned char, fileSignatureSize + 1> buffer{};
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (got != fileSignatureSize || std::ferror(file.get())) return std::nullopt;
    Ed25519Signature signature{};
    std::copy_n(buffer.begin(), fileSignatureSize, signature.begin());
    return signature;
}

}  // namespace

std::optional<SigningPublicKey> parseSigningPublicKey(std::string_view hex) { return parseBytes<32>(hex); }

std::optional<Sha256Digest> parseSha256Digest(std::string_view hex) { return parseBytes<32>(hex); }

std::string formatSigningPublicKey(const SigningPublicKey& key) { return encodeHex(key); }

std::optional<FileSignatureMessage> fileSignatureMessage(std::string_view path) {
    const std::optional<Sha512Digest> digest = fileSha512(path);
    if (!digest) return std::nullopt;
    FileSignatureMessage message{};
    // The prefix fills bytes 0 to 29 and the digest 30 to 93, exactly the whole array. A longer
    // prefix needs a larger fileSignatureMessageSize, or the second copy would run past the end.
    std::copy(fileSignaturePrefix.begin(), fileSignaturePrefix.end(), message.begin());
    std::copy(digest->begin(), digest->end(), message.begin() + fileSignaturePrefix.size());
    return message;
}

bool verifyFileSignature(std::string_view path, std::span<const SigningPublicKey> trustedKeys) {
    // Without keys the loop would give false anyway; leaving here saves reading and hashing the
    // file.
    if (trustedKeys.empty()) return false;
    const auto signature = readSignature(path);
    if (!signature) return false;
    const auto message = fileSignatureMessage(path);
    if (!message) return false;
    for (const SigningPublicKey& key : trustedKeys) {
        const std::string_view signed_(reinterpret_cast<const char*>(message->data()),
                                       message->size());
        if (verifyEd25519(key, signed_, *signature)) return true;
    }
    return false;
}

}  // namespace platform

#pragma once
// The detached file signature that stands in for embedded code signatures.
//
// A file F is signed by "F.sig", which holds exactly the 64 bytes of an Ed25519 signature
// (RFC 8032, pure Ed25519) over this 94-byte message:
//
//     the 30 ASCII bytes "LoginLoader file signature v1\n", then
//     the 64-byte SHA-512 digest of F's whole content.
//
// Signing the digest rather than the file keeps memory bounded for any file size (Ed25519 is
// one-shot); the fixed prefix keeps these signatures from meaning anything in another format.
// Public keys are the 32-byte raw Ed25519 keys, written as 64 hexadecimal digits.
//
// Through the signature scheme (platform/signature_scheme.h), no OS calls. Safe on any thread.
// Nothing throws.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/signature_scheme.h"

namespace platform {

inline constexpr std::string_view fileSignaturePrefix = "LoginLoader file signature v1\n";
inline constexpr std::string_view fileSignatureSuffix = ".sig";
inline constexpr std::size_t fileSignatureSize = 64;
inline constexpr std::size_t fileSignatureMessageSize = 30 + 64;

using FileSignatureMessage = std::array<unsigned char, fileSignatureMessageSize>;

// The key from its 64 hexadecimal digits (either case, nothing else around them); none when the
// text is not exactly that.
std::optional<SigningPublicKey> parseSigningPublicKey(std::string_view hex);

// A SHA-256 digest (a certificate's fingerprint, say) from its 64 hexadecimal digits, by the same
// rule.
std::optional<Sha256Digest> parseSha256Digest(std::string_view hex);

// The key as 64 lowercase hexadecimal digits.
std::string formatSigningPublicKey(const SigningPublicKey& key);

// The message that signs the file: the prefix and the SHA-512 of its content, read once in
// fixed-size pieces. None when the file cannot be opened or read (a folder cannot be read).
std::optional<FileSignatureMessage> fileSignatureMessage(std::string_view path);

// True only when path + ".sig" holds exactly 64 bytes that are a valid signature of the file
// by one of `trustedKeys`. A missing or malformed signature file, an unreadable file, a file
// changed after signing, a signature by any other key, or no trusted keys: false.
bool verifyFileSignature(std::string_view path, std::span<const SigningPublicKey> trustedKeys);

}  // namespace platform

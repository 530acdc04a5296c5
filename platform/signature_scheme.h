#pragma once
// The one signature scheme of every build: Ed25519 (RFC 8032, pure), with SHA-256 for digests of
// signed documents and for key ids, and SHA-512 for the files that detached file signatures sign.
// Verification and digests only; signing is the publisher tools' business.
//
// The POSIX build implements this with OpenSSL, the Windows build with libsodium. No state between calls; safe on any
// thread. Nothing throws.

#include <array>
#include <optional>
#include <string_view>

namespace platform {

using SigningPublicKey = std::array<unsigned char, 32>;  // a raw Ed25519 public key
using Ed25519Signature = std::array<unsigned char, 64>;
using Sha256Digest = std::array<unsigned char, 32>;
using Sha512Digest = std::array<unsigned char, 64>;

// True only when `signature` is a valid Ed25519 signature of `message` by `key`. A key that is
// not a point of the curve, or any failure of the library: false.
bool verifyEd25519(const SigningPublicKey& key, std::string_view message,
                   const Ed25519Signature& signature);

// The SHA-256 digest of `bytes`.
Sha256Digest sha256Of(std::string_view bytes);

// The SHA-256 digest of a file's whole content, read once in fixed-size pieces. None when the
// file cannot be opened or read (a folder, a pipe).
std::optional<Sha256Digest> fileSha256(std::string_view path);

// The SHA-512 digest of a file's whole content, in the same way.
std::optional<Sha512Digest> fileSha512(std::string_view path);

}  // namespace platform

/*
 * Checks Ed25519 signatures and computes SHA-256 and SHA-512 digests with libsodium. Bytes in
 * memory are handled in one call, while files are read in pieces into an incremental hash state,
 * so memory use does not grow with the file. A file that cannot be opened or read to its end gives
 * no digest.
 */
#include <sodium.h>

#include <vector>

#include "platform/file_system.h"
#include "platform/signature_scheme.h"

namespace platform {
namespace {

// The library picks its implementations once; after a failure nothing is verified.
bool sodiumReady() {
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure, so both
    // non-negative results count. The static runs it once even when several threads call.
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

// The whole content of an open file through `update`, in fixed-size pieces. False on a read error.
template <typename Update>
bool readAll(std::FILE* file, Update update) {
    std::vector<unsigned char> buffer(64 * 1024);
    while (true) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        if (got > 0) update(buffer.data(), got);
        // A short read means end of file or an error, which ferror tells apart afterwards. A file
        // of 150000 bytes comes as 65536, 65536 and 18928.
        if (got < buffer.size()) break;
    }
    return !std::ferror(file);
}

}  // namespace

bool verifyEd25519(const SigningPublicKey& key, std::string_view message,
                   const Ed25519Signature& signature) {
    return sodiumReady() &&
           ::crypto_sign_ed25519_verify_detached(signature.data(),
                                                 reinterpret_cast<const unsigned char*>(message.data()),
                                                 message.size(), key.data()) == 0;
}

Sha256Digest sha256Of(std::string_view bytes) {
    // The library writes this many bytes through a bare pointer, so a digest type of another size
    // must not compile.
    static_assert(crypto_hash_sha256_BYTES == sizeof(Sha256Digest));
    Sha256Digest digest{};
    ::crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest;
}

std::optional<Sha256Digest> fileSha256(std::string_view path) {
    FilePtr file = openFile(path, "rb");
    if (!file) return std::nullopt;
    crypto_hash_sha256_state state;
    ::crypto_hash_sha256_init(&state);
    // Finalising only after a complete read keeps the digest of a partly read file from passing as
    // the file's.
    if (!readAll(file.get(), [&](const unsigned char* data, size_t size) {
            ::crypto_hash_sha256_update(&state, data, size);
        })) {
        return std::nullopt;
    }
    Sha256Digest digest{};
    ::crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

std::optional<Sha512Digest> fileSha512(std::string_view path) {
    static_assert(crypto_hash_sha512_BYTES == sizeof(Sha512Digest));
    FilePtr file = openFile(path, "rb");
    if (!file) return std::nullopt;
    crypto_hash_sha512_state state;
    ::crypto_hash_sha512_init(&state);
    if (!readAll(file.get(), [&](const unsigned char* data, size_t size) {
            ::crypto_hash_sha512_update(&state, data, size);
        })) {
        return std::nullopt;
    }
    Sha512Digest digest{};
    ::crypto_hash_sha512_final(&state, digest.data());
    return digest;
}

}  // namespace platform

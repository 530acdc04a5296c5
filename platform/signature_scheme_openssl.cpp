/*
 * Checks Ed25519 signatures and computes SHA-256 and SHA-512 digests through OpenSSL's EVP
 * interface. The digests share one path: a context is initialised for the algorithm, fed the
 * bytes, and closed by finish(). Contexts and keys are held by owning pointers, so early returns
 * on failure free them too.
 */
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "platform/file_system.h"
#include "platform/signature_scheme.h"

namespace platform {
namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

DigestContext digestContext(const EVP_MD* type) {
    DigestContext context(EVP_MD_CTX_new());
    // A context that cannot be initialised becomes null, so callers have a single failure to test
    // for.
    if (context && EVP_DigestInit_ex(context.get(), type, nullptr) != 1) context.reset();
    return context;
}

DigestContext sha256Context() { return digestContext(EVP_sha256()); }

template <typename Digest>
std::optional<Digest> finish(EVP_MD_CTX* context) {
    Digest digest{};
    unsigned int size = 0;
    // The size must match as well, so a Digest type paired with the wrong algorithm gives no
    // result instead of a partly filled array.
    if (EVP_DigestFinal_ex(context, digest.data(), &size) != 1 || size != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

// A file's digest of `type`, read once in fixed-size pieces.
template <typename Digest>
std::optional<Digest> fileDigest(std::string_view path, const EVP_MD* type) {
    FilePtr file = openFile(path, "rb");
    DigestContext context = digestContext(type);
    if (!file || !context) return std::nullopt;
    std::vector<unsigned char> buffer(64 * 1024);
    while (true) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) {
            return std::nullopt;
        }
        // A short read means end of file or an error. A file of 65536 bytes fills the buffer once,
        // and a second read of 0 bytes ends the loop.
        if (got < buffer.size()) break;
    }
    // Without this test a read error midway would pass off the digest of the first part as that of
    // the whole file.
    if (std::ferror(file.get())) return std::nullopt;
    return finish<Digest>(context.get());
}

}  // namespace

bool verifyEd25519(const SigningPublicKey& key, std::string_view message,
                   const Ed25519Signature& signature) {
    std::unique_ptr<EVP_PKEY, KeyFree> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    DigestContext context(EVP_MD_CTX_new());
    if (!publicKey || !context) return false;
    // No digest type is passed because Ed25519 does its own hashing; OpenSSL therefore takes the
    // message whole, in one call, not in pieces.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) {
        return false;
    }
    // Compared with 1 because OpenSSL may report errors as negative values, which would otherwise
    // convert to true.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

Sha256Digest sha256Of(std::string_view bytes) {
    // One-shot SHA-256 on memory only fails when the library cannot allocate; an all-zero digest
    // then matches nothing that was signed.
    DigestContext context = sha256Context();
    if (!context || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) return {};
    return finish<Sha256Digest>(context.get()).value_or(Sha256Digest{});
}

std::optional<Sha256Digest> fileSha256(std::string_view path) {
    return fileDigest<Sha256Digest>(path, EVP_sha256());
}

std::optional<Sha512Digest> fileSha512(std::string_view path) {
    return fileDigest<Sha512Digest>(path, EVP_sha512());
}

}  // namespace platform

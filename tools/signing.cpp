#include "tools/signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "platform/file_system.h"

namespace signing {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::string_view text(const unsigned char* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

bool generateKeyPair(const std::string& privateKeyPath, const std::string& publicKeyPath,
                     std::string& error) {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &raw) != 1) {
        error = "OpenSSL could not make an Ed25519 key";
        return false;
    }
    Key key(raw);

    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_secmem()), &BIO_free);
    if (!pem ||
        PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        error = "OpenSSL could not encode the private key";
        return false;
    }
    char* pemData = nullptr;
    const long pemSize = BIO_get_mem_data(pem.get(), &pemData);
    platform::SigningPublicKey publicKey{};
    size_t publicSize = publicKey.size();
    if (pemSize <= 0 ||
        EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &publicSize) != 1 ||
        publicSize != publicKey.size()) {
        error = "OpenSSL could not give the public key";
        return false;
    }

    if (!platform::writeFileAtomically(privateKeyPath,
                                       std::string_view(pemData, static_cast<size_t>(pemSize)),
                                       platform::FileAccess::OwnerOnly, false)) {
        error = systemError("cannot create the private key (an existing one is never replaced)",
                            privateKeyPath);
        return false;
    }
    if (!platform::writeFileAtomically(publicKeyPath,
                                       platform::formatSigningPublicKey(publicKey) + "\n",
                                       platform::FileAccess::Normal)) {
        error = systemError("cannot write the public key", publicKeyPath);
        return false;
    }
    return true;
}

bool signFile(const std::string& path, const std::string& privateKeyPath, std::string& error) {
    platform::FilePtr keyFile = platform::openFile(privateKeyPath, "rb");
    if (!keyFile) {
        error = systemError("cannot open the private key", privateKeyPath);
        return false;
    }
    Key key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        error = privateKeyPath + " holds no Ed25519 private key in PEM form";
        return false;
    }
    const auto message = platform::fileSignatureMessage(path);
    if (!message) {
        error = systemError("cannot read", path);
        return false;
    }
    std::array<unsigned char, platform::fileSignatureSize> signature{};
    size_t signatureSize = signature.size();
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &signatureSize, message->data(),
                       message->size()) != 1 ||
        signatureSize != signature.size()) {
        error = "OpenSSL could not sign " + path;
        return false;
    }
    const std::string signaturePath = path + std::string(platform::fileSignatureSuffix);
    if (!platform::writeFileAtomically(signaturePath, text(signature.data(), signature.size()),
                                       platform::FileAccess::Normal)) {
        error = systemError("cannot write", signaturePath);
        return false;
    }
    return true;
}

std::optional<platform::SigningPublicKey> readPublicKeyFile(const std::string& path,
                                                            std::string& error) {
    platform::FilePtr file = platform::openFile(path, "rb");
    if (!file) {
        error = systemError("cannot open the public key", path);
        return std::nullopt;
    }
    char buffer[256];
    const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    std::string_view text(buffer, got);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    const auto key = platform::parseSigningPublicKey(text);
    if (!key) error = path + " holds no public key (64 hexadecimal digits)";
    return key;
}

bool verifyFile(const std::string& path, const platform::SigningPublicKey& key) {
    return platform::verifyFileSignature(path, std::span(&key, 1));
}

std::string defaultPrivateKeyPath() {
    if (const char* key = std::getenv("LL_SIGNING_KEY"); key != nullptr && key[0] != '\0') {
        return key;
    }
    return LL_DEMO_SIGNING_KEY;
}

}  // namespace signing

#include <openssl/evp.h>

#include "platform/hex.h"
#include "platform/sha256_stream.h"

namespace platform {

struct Sha256Stream::State {
    EVP_MD_CTX* context = nullptr;
    bool failed = false;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    state_->failed = state_->context == nullptr ||
                     EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1;
}

Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::feed(const void* data, std::size_t size) {
    if (!state_ || state_->failed || size == 0) return;
    state_->failed = EVP_DigestUpdate(state_->context, data, size) != 1;
}

std::string Sha256Stream::finish() {
    if (!state_ || state_->failed) return {};
    Sha256Digest digest{};
    unsigned int size = 0;
    state_->failed = true;  // once
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &size) != 1 || size != digest.size()) {
        return {};
    }
    return encodeHex(digest);
}

}  // namespace platform

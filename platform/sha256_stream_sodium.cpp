#include <sodium.h>

#include "platform/hex.h"
#include "platform/sha256_stream.h"

namespace platform {

struct Sha256Stream::State {
    crypto_hash_sha256_state hash;
    bool finished = false;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    ::crypto_hash_sha256_init(&state_->hash);
}

Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::feed(const void* data, std::size_t size) {
    if (!state_ || state_->finished || size == 0) return;
    ::crypto_hash_sha256_update(&state_->hash, static_cast<const unsigned char*>(data), size);
}

std::string Sha256Stream::finish() {
    if (!state_ || state_->finished) return {};
    state_->finished = true;
    Sha256Digest digest{};
    ::crypto_hash_sha256_final(&state_->hash, digest.data());
    return encodeHex(digest);
}

}  // namespace platform

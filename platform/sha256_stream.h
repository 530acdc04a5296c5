#pragma once
// A SHA-256 digest of data that arrives piece by piece, so a body being fetched or rebuilt is
// digested in the pass that writes it, beside its MD5, and never read back for it.
//
// The POSIX build implements this with OpenSSL, the Windows build with libsodium, as the
// signature scheme (platform/signature_scheme.h). One thread at a time per stream. Nothing throws.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/signature_scheme.h"

namespace platform {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(Sha256Stream&&) noexcept;
    Sha256Stream& operator=(Sha256Stream&&) noexcept;

    void feed(const void* data, std::size_t size);

    // The digest of everything fed, as 64 lowercase hexadecimal digits. Call once. The empty
    // text when the library failed (it could not allocate): that matches no digest.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform

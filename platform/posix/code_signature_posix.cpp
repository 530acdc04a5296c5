#include <vector>

#include "platform/code_signature.h"
#include "platform/file_signature.h"
#include "platform/trusted_signing_keys.h"

namespace platform {
namespace {

std::vector<SigningPublicKey> buildTrustedKeys() {
    std::vector<SigningPublicKey> keys;
    for (const char* hex : trustedSigningKeys) {
        // The build checked every key's form already; a bad one would only be skipped.
        if (const auto key = parseSigningPublicKey(hex)) keys.push_back(*key);
    }
    return keys;
}

}  // namespace

bool verifyCodeSignature(std::string_view path) {
    static const std::vector<SigningPublicKey> keys = buildTrustedKeys();
    return verifyFileSignature(path, keys);
}

}  // namespace platform

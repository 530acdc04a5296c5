#include "common/release_keys.h"

#include <string_view>

#include "common/build_settings.h"
#include "platform/file_signature.h"

std::vector<platform::SigningPublicKey> builtInReleaseKeys() {
    std::vector<platform::SigningPublicKey> keys;
    std::string_view rest = build_settings::releaseSigningKeys;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        // The build checked every key's form already; a bad one would only be skipped.
        if (const auto key = platform::parseSigningPublicKey(rest.substr(0, end))) {
            keys.push_back(*key);
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return keys;
}

/*
 * Turns the key lists and thresholds fixed in build_settings into values for callers. The key
 * getters share keysOf, which splits a setting at semicolons and parses it anew on every call, so
 * no state is kept.
 */
#include "common/release_keys.h"

#include <string_view>

#include "common/build_settings.h"
#include "platform/file_signature.h"

namespace {

std::vector<platform::SigningPublicKey> keysOf(std::string_view rest) {
    std::vector<platform::SigningPublicKey> keys;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        // The build checked every key's form already; a bad one would only be skipped.
        if (const auto key = platform::parseSigningPublicKey(rest.substr(0, end))) {
            keys.push_back(*key);
        }
        // Without a further semicolon the rest becomes empty and the loop ends: "A;B" gives A,
        // then B.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return keys;
}

}  // namespace

std::vector<platform::SigningPublicKey> builtInReleaseKeys() {
    return keysOf(build_settings::releaseSigningKeys);
}

std::vector<platform::SigningPublicKey> builtInRootKeys() {
    return keysOf(build_settings::rootSigningKeys);
}

std::size_t builtInRootThreshold() {
    return static_cast<std::size_t>(build_settings::rootThreshold);
}

std::size_t builtInReleaseThreshold() {
    return static_cast<std::size_t>(build_settings::releaseThreshold);
}

std::optional<platform::SigningPublicKey> builtInTimestampKey() {
    const auto keys = keysOf(build_settings::timestampSigningKey);
    // A setting without a parsable key counts as none; of several keys, only the first is used.
    if (keys.empty()) return std::nullopt;
    return keys.front();
}

#pragma once
// The keys this build trusts for its lists, fixed at build time: the release keys whose signature
// the update list and the file list must carry (LL_RELEASE_SIGNING_KEYS; by default the keys that
// sign the programs it starts), and the pinned first root of trust they belong to (LL_ROOT_KEYS,
// LL_ROOT_THRESHOLD, LL_RELEASE_THRESHOLD, LL_TIMESTAMP_KEY; manifest/root_document.h). Any
// thread.

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/signature_scheme.h"

// The build's release keys, in the order the build names them; empty when the build takes lists
// unsigned.
std::vector<platform::SigningPublicKey> builtInReleaseKeys();

// The first root's keys, as the build names them: root keys, thresholds, timestamp key.
std::vector<platform::SigningPublicKey> builtInRootKeys();
std::size_t builtInRootThreshold();
std::size_t builtInReleaseThreshold();
// None when the build requires no timestamp (LL_TIMESTAMP_KEY=NONE, or lists taken unsigned).
std::optional<platform::SigningPublicKey> builtInTimestampKey();

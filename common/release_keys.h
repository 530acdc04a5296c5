#pragma once
// The public keys whose signature this build requires on the update list and the file list, fixed
// at build time (LL_RELEASE_SIGNING_KEYS; by default the keys that sign the programs it starts).

#include <vector>

#include "platform/signature_scheme.h"

// The build's release keys, in the order the build names them; empty when the build takes lists
// unsigned. Any thread.
std::vector<platform::SigningPublicKey> builtInReleaseKeys();

#pragma once
// Where the update run fetches from and what it takes from there: the two built-in update hosts,
// the ceilings of the lists' bodies, and the keys their signatures must be made with. The program
// always takes the build's values; tests point them at hosts of their own.

#include <cstdint>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "common/release_keys.h"
#include "manifest/list_signature.h"
#include "manifest/root_document.h"

// The build's pinned root: version 1, no expiry, the keys and thresholds of common/release_keys.h.
inline TrustRoot builtInFirstRoot() {
    TrustRoot root;
    root.rootKeys = builtInRootKeys();
    root.rootThreshold = builtInRootThreshold();
    root.releaseKeys = builtInReleaseKeys();
    root.releaseThreshold = builtInReleaseThreshold();
    if (!root.releaseKeys.empty()) root.timestampKey = builtInTimestampKey();
    return root;
}

struct UpdateHosts {
    std::string primaryBaseUrl = build_settings::primaryBaseUrl;
    std::string secondaryBaseUrl = build_settings::secondaryBaseUrl;
    // The most bytes the run takes for the update list and for the file list. A host that sends
    // more has not served the list, so a broken or hostile host cannot fill the disk or the
    // memory with one. Far above any real list: a line is at most 1023 bytes, and a file list
    // names about 200 bytes per game file. They bound the decoded bytes of a list served in
    // gzip, so a small compressed body cannot expand past them.
    std::uint64_t updateListLimit = 1 << 20;
    std::uint64_t fileListLimit = std::uint64_t{256} << 20;
    // The pinned first root of trust (manifest/root_document.h): lists are taken only with valid
    // signatures by its release keys, or by those of a later root it leads to, and, when it
    // names a timestamp key, only as the timestamp names them (update/list_trust.h). No release
    // keys: lists are taken as served, from hosts that publish no signatures.
    TrustRoot firstRoot = builtInFirstRoot();
    // The most bytes taken for a list's signature; a longer one counts as not served.
    std::uint64_t signatureLimit = kListSignatureLimit;
};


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
    // A list is taken only with a valid signature by one of these keys ("<list>.sig" beside it,
    // manifest/list_signature.h). Empty: lists are taken as served, from hosts that publish no
    // signatures.
    std::vector<platform::SigningPublicKey> releaseKeys = builtInReleaseKeys();
    // The most bytes taken for a list's signature; a longer one counts as not served.
    std::uint64_t signatureLimit = kListSignatureLimit;
};

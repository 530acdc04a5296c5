#pragma once
// Fetching the update list and the file list: every body has its ceiling, and a build with
// release keys takes a list only with a valid signature (manifest/list_signature.h), whose
// sequence is then kept in "releases.dat" (update/accepted_releases.h). Used by the update run's
// thread only. Nothing throws.

#include <cstdint>
#include <string>
#include <string_view>

#include "update/update_hosts.h"

enum class ListFetch {
    Taken,      // the list is in the local file, and may be used
    NotServed,  // the transfer failed or the body passed its ceiling
    Refused,    // served, but without a valid signature, or an older or expired release
};

// Fetches `remoteName` (a list's name, perhaps with a query) from `base` into `localPath`, taking
// at most `limit` bytes, as decoded: the list is asked for with "Accept-Encoding: gzip" (a host
// may serve its ".gz" twin), and a body that does not decode has not been served. With release
// keys in `hosts`, it then fetches the signature: the list's name, ".sig", and the same query,
// at most `hosts.signatureLimit` bytes, through a file beside `localPath` that is deleted again;
// the signature must be valid for the list's name (the remote name without its query) and the
// bytes received, with a sequence not lower than the one kept for that name and no expiry at or
// before now. A higher sequence is then kept.
//
// NotServed leaves what arrived in the local file, as a failed transfer does; Refused deletes it
// and writes a debug line naming the list, the base and the reason.
ListFetch fetchList(const UpdateHosts& hosts, std::string_view base, std::string_view remoteName,
                    std::string_view localPath, std::uint64_t limit);

// "updates.txt.sig?x" for "updates.txt?x": the signature's name, with the list's query.
std::string signatureRemoteName(std::string_view remoteName);

#pragma once
// Fetching the update list and the file list: every body has its ceiling, and a build with
// release keys takes a list only with valid signatures by the current root's release keys
// (manifest/list_signature.h, update/list_trust.h) and, when the root names a timestamp key, only
// the list the timestamp names; the list's sequence is then kept in "releases.dat"
// (update/accepted_releases.h). Used by the update run's thread only. Nothing throws.

#include <cstdint>
#include <string>
#include <string_view>

#include "update/list_trust.h"
#include "update/update_hosts.h"

enum class ListFetch {
    Taken,      // the list is in the local file, and may be used
    NotServed,  // the transfer failed or the body passed its ceiling
    Refused,    // served, but without valid signatures, an older or expired release, not the
                // timestamp's, or the root or timestamp could not be brought up to date
};

// Fetches `remoteName` (a list's name, perhaps with a query) from `base` into `localPath`, taking
// at most `limit` bytes, as decoded (and no more than the timestamp's length for it): the list is
// asked for with "Accept-Encoding: gzip" (a host may serve its ".gz" twin), and a body that does
// not decode has not been served. With release keys in `hosts`, `trust` is first brought up to
// date from `base` (once per run); then the signature is fetched: the list's name, ".sig", and
// the same query, at most `hosts.signatureLimit` bytes; when that alone is not valid, ".sigs" too
// (at most kListSignaturesLimit bytes); each through a file beside `localPath` that is deleted
// again. The signatures must be by a threshold of the root's release keys for the list's name
// (the remote name without its query) and the bytes received, with a sequence not lower than
// the one kept for that name and no expiry at or before now; with a timestamp, the list's
// length, SHA-256 and sequence must be the timestamp's. A higher sequence is then kept.
//
// NotServed leaves what arrived in the local file, as a failed transfer does; Refused deletes it
// and writes a debug line naming the list (or the root or timestamp), the base and the reason.
ListFetch fetchList(const UpdateHosts& hosts, ListTrust& trust, std::string_view base,
                    std::string_view remoteName, std::string_view localPath, std::uint64_t limit);

// "updates.txt.sig?x" for "updates.txt?x" and ".sig": a signature's name, with the list's query.
std::string signatureRemoteName(std::string_view remoteName,
                                std::string_view suffix = kListSignatureSuffix);

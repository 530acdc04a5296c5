#pragma once
// What the lists of one update run are checked against: the newest root of trust and, when the
// root names a timestamp key, the current timestamp (manifest/root_document.h,
// manifest/timestamp_document.h). Brought up to date once per run, from the first base that
// serves both well (the primary's, with the update list; when the primary fails, the base whose
// file list is tried next), and then used for every list of the run: the file list of any base
// must match the timestamp, so hosts that serve different releases are not mixed.
//
// The walk: the trusted root is the game folder's "root.dat" when it holds a root document
// (signed by its own root keys), else the build's pinned first root. Then "root.<N+1>.txt" is
// asked for after N, until the host has none, at most kMaxRootSteps per run; each must be a valid
// step (root_document.h). A root that replaces the release keys forgets the lists' kept
// sequences, one that replaces the timestamp key the timestamp's: a stolen key's huge sequence
// is so undone by rotating the key (fast-forward recovery). Only a root newer than the version
// kept forgets: walking again from the build's root (a reinstall) forgets nothing a second time.
// The newest root must be at least the
// version kept (else rolled back) and must not have expired; it is kept ("root.dat", and its
// version in both copies of the state, update/accepted_releases.h). Then "timestamp.txt" must be
// valid by the root's timestamp key, no older than the one kept, not expired; its sequence is
// kept.
//
// Every failure writes one debug line "fetchList: <document> from <base> is not taken: <reason>"
// and leaves the run to end as when no host serves a list. Update run's thread only; nothing
// throws.

#include <optional>
#include <string>
#include <string_view>

#include "manifest/root_document.h"
#include "manifest/timestamp_document.h"
#include "update/update_hosts.h"

// The most roots one run takes; a host that serves more is walked further on the next run.
inline constexpr int kMaxRootSteps = 16;

struct ListTrust {
    bool ready = false;  // brought up to date on this run
    TrustRoot root;
    std::optional<TimestampDocument> timestamp;  // when `root` names a timestamp key
};

// Brings `trust` up to date from `base` as above, unless it is already. False when it cannot be.
bool refreshListTrust(const UpdateHosts& hosts, std::string_view base, ListTrust& trust);


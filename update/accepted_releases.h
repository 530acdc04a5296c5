#pragma once
// The highest release sequence taken so far for each signed list, kept in the game folder as
// "releases.dat" beside "updates.dat", so that an older release served again is refused. A small
// text file, LF line ends:
//
//     LoginLoader accepted releases v1
//     loginFiles.txt 42                    one line per list, names in byte order, each once
//     updates.txt 42
//     sha256 <64 lowercase hexadecimal digits: the SHA-256 of every byte above this line>
//
// It is written aside and renamed into place, so a crash leaves the old state or the new one.
// A file that is not exactly of this form (a damaged disk, a hand edit) counts as no state at
// all: the next validly signed list of any sequence is taken and written anew. Refusing every
// list instead would stop updates for good on that machine, while an attacker who can only
// serve files cannot change this file; one who can write the game folder can change the game
// files themselves anyway. The digest line tells a damaged number from a real one.
//
// The same state is kept a second time in the machine's program data folder
// (platform::programDataFolder(), "LoginLoader", "releases.dat"), so that deleting the game
// folder (an uninstall and install) forgets nothing: a release older than one taken is refused
// there too. Beside the lists' names the state holds "root", the version of the newest root of
// trust taken (its document is "root.dat" in the game folder), and "timestamp.txt", the highest
// timestamp sequence taken. Of the two copies, the one with the higher root version counts whole
// (a newer root may have forgotten sequences on purpose, update/list_trust.h); with the same
// root version each number counts at its higher. The machine's copy only ever raises numbers,
// so whoever can write it can at most stop updates until the next root, never let an old
// release in; the root document itself is therefore taken from the game folder only.
//
// Used by the update run's thread only. Nothing throws.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/release_files.h"

inline constexpr std::string_view kAcceptedReleasesHeader = "LoginLoader accepted releases v1";

// List name to the highest sequence taken for it.
using AcceptedReleases = std::map<std::string, std::int64_t>;

// The state from the file's text; none when the text is not exactly of the form above (names:
// 1 to 64 bytes from "!" to "~"; sequences as in a signature file; at most 16 lists).
std::optional<AcceptedReleases> parseAcceptedReleases(std::string_view text);

// The file's text for `releases` (names as parseAcceptedReleases takes them).
std::string formatAcceptedReleases(const AcceptedReleases& releases);

struct AcceptedReleasesFile {
    AcceptedReleases releases;  // empty when the file is missing or damaged
    bool damaged = false;       // the file exists but could not be read or is not of the form
    // readKeptReleases: one copy says less than `releases` (missing, damaged, or left behind by
    // a crash between the two writes), so the state should be written again even when nothing
    // new is taken.
    bool behind = false;
};

// The game folder's "releases.dat".
AcceptedReleasesFile readAcceptedReleases();

// Replaces the game folder's "releases.dat" with `releases`, atomically. False on failure (the
// old file then stays as it was).
bool writeAcceptedReleases(const AcceptedReleases& releases);

// The names of the root version and the timestamp sequence in the state.
inline constexpr const char* kKeptRootVersionName = "root";

// The machine's copy's path; empty when the platform names no program data folder.
std::string machineReleasesPath();

// Both copies, merged as above; damaged when either is.
AcceptedReleasesFile readKeptReleases();

// Writes `releases` to both copies, atomically each. False when the game folder's could not be
// written; a machine copy that cannot be written (no folder, no right) is only a debug line.
bool writeKeptReleases(const AcceptedReleases& releases);

#pragma once
// What an update run cut short leaves in the game folder. While a game file's body arrives it
// lives in "<path>.part" (a patch's or packed copy's in "<path>.patch.part" and
// "<path>.packed.part"), and while a package is unpacked each member waits in "<path>.unpack"; a
// run killed in between leaves them there. A partial body whose note (update/partial_note.h) says
// it is for exactly what this run fetches (the same address, "md5" and "len") is continued;
// nothing else is ever read again, and a package whose members are all in place is never fetched
// again, so its archive's partial file would stay for good. Such files are found in the listing
// that the run makes anyway and removed, with their notes, once the file list says what belongs
// where. Safe on any thread; touches no shared state. Nothing throws.

#include <string>
#include <string_view>
#include <vector>

#include "manifest/module_manifest.h"
#include "update/download_entry.h"

// Suffix of a game file's body while it arrives, beside the file.
inline constexpr std::string_view kPartialSuffix = ".part";

// The files among `files` (full paths, as listAllFiles gives them below `gameFolder`, which ends
// with a separator) whose names an update run gives its temporary files. Kept by the run until
// it knows the file list.
std::vector<std::string> leftoverCandidates(std::string_view gameFolder, const std::vector<std::string>& files);

// Deletes each of `candidates` that is the temporary file of a game file that `assets` lists (a
// package's archive or one of its members), with its note, unless `assets` lists that name as a
// game file of its own, or it is the partial body of an entry of `toFetch` (the run's download
// list) that its note says it is for. Returns how many were deleted.
int removeLeftovers(std::string_view gameFolder, const std::vector<std::string>& candidates,
                    const std::unordered_map<std::string, Asset>& assets,
                    const std::vector<DownloadEntry>& toFetch = {});

// As removeLeftovers, for a run that installs the game: the installer's and its signature's,
// except an installer's partial body whose note says it is for the installer.
int removeInstallerLeftovers(std::string_view gameFolder, const std::vector<std::string>& candidates);

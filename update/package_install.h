#pragma once
// Unpacking a fetched game package into the game folder. A package is a zip archive whose
// members are named by their path relative to the game folder, exactly the files its manifest
// entry lists in "content".
//
// The archive is outside input: a member is unpacked only when its name passes the game path
// rule (transfer/game_path_rule.h: nothing that leaves the game folder or that Windows reads as
// another file), is no case twin of an earlier member, and is not the digest record's
// (manifest/digest_record.h), it is a plain file (no link, no device), the manifest lists it,
// and its bytes match that entry's size and digests (MD5, and SHA-256 when listed). No member is written through a link that
// already stands in the game folder. Each member goes to a temporary name beside its target
// first; only when every member has been unpacked and checked are they renamed into place, so a
// package that fails changes no game file. Called on a download thread; touches no shared
// state. Nothing throws.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "manifest/digest_record.h"
#include "manifest/module_manifest.h"

// Suffix of a member's temporary file, beside its target.
inline constexpr std::string_view kUnpackSuffix = ".unpack";

// Unpacks the archive at `archivePath` into `gameFolder` (ending with a separator), checking
// every member against `content` (the package's "content": key to file). True when every listed
// file is in place. False when the archive cannot be read, a member breaks a rule above, a listed
// file is missing from the archive, a size or digest differs, or a file cannot be written; the
// reason then goes to `reason` (when given) and to the debug output, and no temporary file is
// left. Digests need the MD5 library loaded; without it every package fails. The archive itself
// is left alone (the caller deletes it).
// With `written` (may be null), every member put in place whose digest the manifest states is
// added to it, with its state once in place.
bool installPackage(std::string_view gameFolder, std::string_view archivePath,
                    const std::unordered_map<std::string, ContentFile>& content,
                    std::string* reason = nullptr, std::vector<WrittenFile>* written = nullptr);

/*
 * Clears out temporary files of a broken-off update in two steps. leftoverCandidates sifts the
 * folder's listing by suffix alone, which needs no file list; removeLeftovers or
 * removeInstallerLeftovers then deletes a candidate only if its relative path is one built from a
 * known file's name. Paths from the disk and from the list are brought to one spelling first,
 * since they are matched as plain strings. Partial bodies the coming downloads can continue are
 * worked out from the download list and spared when their note agrees.
 */
#include "update/leftovers.h"

#include <unordered_map>
#include <unordered_set>

#include "common/debug_log.h"
#include "platform/file_signature.h"
#include "platform/file_system.h"
#include "transfer/game_folder.h"
#include "transfer/http_download.h"
#include "update/form_fetch.h"
#include "update/package_install.h"
#include "update/partial_note.h"
#include "update/update_run.h"

namespace {

// A relative path in one spelling: "/" between parts, no empty or "." parts.
std::string normalised(std::string_view path) {
    std::string out;
    for (const std::string_view part : gamePathParts(path)) {
        // No slash is put before the first part, so a path without parts stays empty, which the
        // callers of relativeTo take as "not a file to touch".
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// The candidate's path relative to the game folder, normalised; empty when it lies elsewhere.
std::string relativeTo(std::string_view gameFolder, std::string_view file) {
    // The prefix is compared byte for byte, so the folder needs its closing separator: given
    // "C:/game", the file "C:/game2/a.part" would pass as "2/a.part".
    if (!file.starts_with(gameFolder)) return {};
    return normalised(file.substr(gameFolder.size()));
}

// Two tests cover the forms' bodies too, as ".patch.part" and ".packed.part" both end in ".part".
bool endsWithTemporarySuffix(std::string_view name) {
    return name.ends_with(kPartialSuffix) || name.ends_with(kUnpackSuffix);
}

// What the partial bodies that this run may continue are for, by their relative paths.
using Continuable = std::unordered_map<std::string, PartialNote>;

Continuable continuableBodies(const std::vector<DownloadEntry>& toFetch) {
    Continuable bodies;
    for (const DownloadEntry& entry : toFetch) {
        const std::string path = normalised(entry.path);
        bodies[path + std::string(kPartialSuffix)] =
            partialNoteFor(gameFileAddress(entry.path), entry.expectedMd5, entry.expectedSize);
        // The bodies of the forms its download tries before the file.
        const FileForm* first = firstForm(entry);
        // firstForm points into the entry itself, so an address other than that of the packed copy
        // means a patch.
        if (first != nullptr && (!entry.packed || first != &*entry.packed)) {
            bodies[path + std::string(kPatchPartialSuffix)] =
                partialNoteFor(gameFileAddress(first->path), first->md5, first->len);
        }
        // Registered even when a patch goes first, because fetchForms falls back to the packed
        // copy if the patch fails.
        if (first != nullptr && entry.packed) {
            bodies[path + std::string(kPackedPartialSuffix)] =
                partialNoteFor(gameFileAddress(entry.packed->path), entry.packed->md5, entry.packed->len);
        }
    }
    return bodies;
}

// A body whose note cannot be read counts as not continued, and so is deleted.
bool isContinued(const Continuable& bodies, const std::string& relative, const std::string& file) {
    const auto body = bodies.find(relative);
    if (body == bodies.end()) return false;
    const auto note = readPartialNote(file);
    return note && isNoteFor(*note, body->second);
}

// Deletes the candidates whose relative path is in `temporaries` and not in `listed`, with their
// notes, unless they are bodies to continue.
int removeMatching(std::string_view gameFolder, const std::vector<std::string>& candidates,
                   const std::unordered_set<std::string>& temporaries,
                   const std::unordered_set<std::string>& listed, const Continuable& bodies) {
    int removed = 0;
    for (const std::string& file : candidates) {
        const std::string relative = relativeTo(gameFolder, file);
        // A listed name wins over a temporary one: if the list holds both "a" and "a.part", the
        // latter stays.
        if (relative.empty() || !temporaries.contains(relative) || listed.contains(relative)) continue;
        if (isContinued(bodies, relative, file)) continue;
        if (dropPartialFile(file)) {
            debugLog("UpdateRun: removed %s, left by an update that was cut short\n", relative.c_str());
            ++removed;
        }
    }
    return removed;
}

}  // namespace

std::vector<std::string> leftoverCandidates(std::string_view gameFolder, const std::vector<std::string>& files) {
    std::vector<std::string> candidates;
    for (const std::string& file : files) {
        if (endsWithTemporarySuffix(file) && !relativeTo(gameFolder, file).empty()) candidates.push_back(file);
    }
    return candidates;
}

int removeLeftovers(std::string_view gameFolder, const std::vector<std::string>& candidates,
                    const std::unordered_map<std::string, Asset>& assets,
                    const std::vector<DownloadEntry>& toFetch) {
    if (candidates.empty()) return 0;
    std::unordered_set<std::string> listed, temporaries;
    for (const auto& [key, asset] : assets) {
        const std::string path = normalised(asset.path);
        listed.insert(path);
        temporaries.insert(path + std::string(kPartialSuffix));
        temporaries.insert(path + std::string(kPatchPartialSuffix));
        temporaries.insert(path + std::string(kPackedPartialSuffix));
        for (const auto& [contentKey, file] : asset.content) {
            const std::string member = normalised(file.path);
            listed.insert(member);
            // Members are matched only by their unpacking name; the partial names above belong to
            // the asset's own path.
            temporaries.insert(member + std::string(kUnpackSuffix));
        }
    }
    return removeMatching(gameFolder, candidates, temporaries, listed, continuableBodies(toFetch));
}

int removeInstallerLeftovers(std::string_view gameFolder, const std::vector<std::string>& candidates) {
    const std::string installer(kInstallerName);
    const std::string signature = installer + std::string(platform::fileSignatureSuffix);
    // Only the installer's own body can be continued; the signature's partial file has no entry
    // there, so no note saves it.
    return removeMatching(gameFolder, candidates,
                          {installer + std::string(kPartialSuffix), signature + std::string(kPartialSuffix)}, {},
                          continuableBodies({DownloadEntry{installer, DownloadState::Pending, -1, {}}}));
}

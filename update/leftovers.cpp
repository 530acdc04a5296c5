#include "update/leftovers.h"

#include <unordered_set>

#include "common/debug_log.h"
#include "platform/file_signature.h"
#include "platform/file_system.h"
#include "update/form_fetch.h"
#include "update/package_install.h"
#include "update/update_run.h"

namespace {

// A relative path in one spelling: "/" between parts, no empty or "." parts.
std::string normalised(std::string_view path) {
    std::string out;
    while (!path.empty()) {
        const std::size_t cut = path.find_first_of("/\\");
        const std::string_view part = path.substr(0, cut);
        path.remove_prefix(cut == std::string_view::npos ? path.size() : cut + 1);
        if (part.empty() || part == ".") continue;
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// The candidate's path relative to the game folder, normalised; empty when it lies elsewhere.
std::string relativeTo(std::string_view gameFolder, std::string_view file) {
    if (!file.starts_with(gameFolder)) return {};
    return normalised(file.substr(gameFolder.size()));
}

bool endsWithTemporarySuffix(std::string_view name) {
    return name.ends_with(kPartialSuffix) || name.ends_with(kUnpackSuffix);
}

// Deletes the candidates whose relative path is in `temporaries` and not in `listed`.
int removeMatching(std::string_view gameFolder, const std::vector<std::string>& candidates,
                   const std::unordered_set<std::string>& temporaries,
                   const std::unordered_set<std::string>& listed) {
    int removed = 0;
    for (const std::string& file : candidates) {
        const std::string relative = relativeTo(gameFolder, file);
        if (relative.empty() || !temporaries.contains(relative) || listed.contains(relative)) continue;
        platform::setNormalAttributes(file);
        if (platform::deleteFile(file)) {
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
                    const std::unordered_map<std::string, Asset>& assets) {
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
            temporaries.insert(member + std::string(kUnpackSuffix));
        }
    }
    return removeMatching(gameFolder, candidates, temporaries, listed);
}

int removeInstallerLeftovers(std::string_view gameFolder, const std::vector<std::string>& candidates) {
    const std::string installer(kInstallerName);
    const std::string signature = installer + std::string(platform::fileSignatureSuffix);
    return removeMatching(gameFolder, candidates,
                          {installer + std::string(kPartialSuffix), signature + std::string(kPartialSuffix)}, {});
}

/*
 * Brings a folder path to one absolute spelling, so that different ways of writing it compare
 * equal as text. An empty result means an empty path or an unreadable current folder.
 */
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_claim.h"

namespace platform {

std::string normalisedClaimFolder(std::string_view folder) {
    std::string path = toNativePath(folder);
    if (path.empty()) return {};
    if (path.front() != '/') {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here) == nullptr) return {};
        path = std::string(here) + "/" + path;
    }
    // Folded by the text alone: the folder need not exist, and its links are left as they are.
    std::vector<std::string_view> parts;
    // The parts are views into path, which must stay unchanged until they are joined.
    const std::string_view text = path;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        const std::string_view part = text.substr(at, end - at);
        if (part == "..") {
            // At the root ".." is dropped: "/../a//b/./../c/" becomes "/a/c".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string normalised;
    for (const std::string_view part : parts) {
        normalised += '/';
        normalised += part;
    }
    return normalised.empty() ? "/" : normalised;
}

}  // namespace platform

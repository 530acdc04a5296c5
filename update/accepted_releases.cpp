#include "update/accepted_releases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/debug_log.h"
#include "manifest/list_signature.h"
#include "platform/file_system.h"
#include "platform/hex.h"
#include "platform/special_folders.h"
#include "transfer/game_folder.h"

namespace {

constexpr std::size_t kMaxLists = 16;
constexpr std::size_t kMaxNameSize = 64;
// Far above the largest valid file (16 lines of at most 85 bytes and the header and digest).
constexpr std::size_t kMaxFileSize = 4096;

bool isName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameSize) return false;
    for (char c : name) {
        // This range leaves out the space and LF, which separate the fields and the lines.
        if (c < '!' || c > '~') return false;
    }
    return true;
}

std::string digestLine(std::string_view above) {
    return "sha256 " + platform::encodeHex(platform::sha256Of(above)) + "\n";
}

}  // namespace

std::optional<AcceptedReleases> parseAcceptedReleases(std::string_view text) {
    if (text.size() > kMaxFileSize || text.empty() || text.back() != '\n') return std::nullopt;
    // The digest line covers every byte before it.
    const std::size_t lastLine = text.rfind('\n', text.size() - 2);
    // The search starts before the final LF: in "h\nd\n" it begins at index 2 and finds index 1.
    // Finding none means there is nothing above the digest line.
    if (lastLine == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(0, lastLine + 1);
    if (text.substr(lastLine + 1) != digestLine(body)) return std::nullopt;

    std::string_view rest = body;
    const auto takeLine = [&rest] {
        const std::size_t end = rest.find('\n');  // body ends in LF, so every line has one
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return line;
    };
    if (takeLine() != kAcceptedReleasesHeader) return std::nullopt;
    AcceptedReleases releases;
    while (!rest.empty()) {
        const std::string_view line = takeLine();
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        const std::string_view name = line.substr(0, space);
        const auto sequence = parseReleaseSequence(line.substr(space + 1));
        // Names in byte order, each once: a file that says anything twice is not ours.
        if (!isName(name) || !sequence || releases.size() == kMaxLists ||
            (!releases.empty() && !(releases.rbegin()->first < name))) {
            return std::nullopt;
        }
        // The name is greater than the last key, so it is new and emplace inserts it.
        releases.emplace(std::string(name), *sequence);
    }
    return releases;
}

std::string formatAcceptedReleases(const AcceptedReleases& releases) {
    std::string text = std::string(kAcceptedReleasesHeader) + "\n";
    // The map iterates in byte order of its keys, the order the parser insists on.
    for (const auto& [name, sequence] : releases) {
        text += name + " " + std::to_string(sequence) + "\n";
    }
    return text + digestLine(text);
}

namespace {

// The state in `path`.
AcceptedReleasesFile readReleasesAt(const std::string& path) {
    AcceptedReleasesFile result;
    if (!platform::fileAttributes(path)) return result;  // none yet
    platform::FilePtr file = platform::openFile(path, "rb");
    std::string text(kMaxFileSize + 1, '\0');
    const std::size_t got = file ? std::fread(text.data(), 1, text.size(), file.get()) : 0;
    text.resize(got);
    const auto releases =
        file && !std::ferror(file.get()) ? parseAcceptedReleases(text) : std::nullopt;
    if (releases) {
        result.releases = *releases;
    } else {
        result.damaged = true;
    }
    return result;
}

}  // namespace

AcceptedReleasesFile readAcceptedReleases() {
    return readReleasesAt(getGameFolder() + kAcceptedReleasesFileName);
}

std::string machineReleasesPath() {
    const std::string data = platform::programDataFolder();
    if (data.empty()) return {};
    return data + platform::nativeSeparator + "LoginLoader" + platform::nativeSeparator +
           kAcceptedReleasesFileName;
}

AcceptedReleasesFile readKeptReleases() {
    AcceptedReleasesFile game = readAcceptedReleases();
    const std::string machinePath = machineReleasesPath();
    if (machinePath.empty()) return game;
    const AcceptedReleasesFile machine = readReleasesAt(machinePath);
    const auto rootOf = [](const AcceptedReleases& r) {
        const auto root = r.find(kKeptRootVersionName);
        return root == r.end() ? std::int64_t{0} : root->second;
    };
    AcceptedReleasesFile merged;
    merged.damaged = game.damaged || machine.damaged;
    if (rootOf(game.releases) != rootOf(machine.releases)) {
        merged.releases =
            rootOf(game.releases) > rootOf(machine.releases) ? game.releases : machine.releases;
    } else {
        merged.releases = game.releases;
        for (const auto& [name, sequence] : machine.releases) {
            std::int64_t& kept = merged.releases[name];
            kept = std::max(kept, sequence);
        }
    }
    merged.behind = merged.releases != game.releases || merged.releases != machine.releases;
    return merged;
}

bool writeKeptReleases(const AcceptedReleases& releases) {
    if (const std::string machinePath = machineReleasesPath(); !machinePath.empty()) {
        const std::string folder =
            machinePath.substr(0, machinePath.size() - std::strlen(kAcceptedReleasesFileName) - 1);
        platform::createFolder(folder);
        if (!platform::writeFileAtomically(machinePath, formatAcceptedReleases(releases),
                                           platform::FileAccess::Normal)) {
            debugLog("releases: cannot write %s\n", machinePath.c_str());
        }
    }
    return writeAcceptedReleases(releases);
}

bool writeAcceptedReleases(const AcceptedReleases& releases) {
    return platform::writeFileAtomically(getGameFolder() + kAcceptedReleasesFileName,
                                         formatAcceptedReleases(releases),
                                         platform::FileAccess::Normal);
}

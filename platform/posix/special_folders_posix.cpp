#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/special_folders.h"

namespace platform {
namespace {

std::string homeFolder() {
    // A relative or empty HOME is passed over in favour of the password database.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return {};
}

// Stops at one character, so the root "/" does not become empty.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// mkdir -p; true when the folder exists afterwards.
bool ensureFolder(const std::string& path) {
    // Starts at 1 so that the leading slash does not yield an empty prefix: "/a/b" makes "/a" and
    // then "/a/b".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string prefix = path.substr(0, pos);
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    // mkdir also reports EEXIST for a plain file of that name, so the end result must be confirmed
    // as a folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder `variable` names when absolute, else `fallback` below the home; created.
std::string xdgFolder(const char* variable, const char* fallback) {
    std::string folder;
    if (const char* data = std::getenv(variable); data != nullptr && data[0] == '/') {
        folder = data;
    } else {
        const std::string home = homeFolder();
        if (home.empty()) return {};
        folder = home + fallback;
    }
    folder = withoutTrailingSlash(folder);
    return ensureFolder(folder) ? folder : std::string();
}

// Value of XDG_DESKTOP_DIR in user-dirs.dirs: a quoted path, "$HOME/..." or absolute.
std::string desktopFromUserDirs(const std::string& home) {
    std::string config;
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && c[0] == '/') {
        config = c;
    } else if (!home.empty()) {
        config = home + "/.config";
    } else {
        return {};
    }
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=";
    while (std::getline(file, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.compare(0, 5, "$HOME") == 0) {
            if (home.empty()) return {};
            value = home + value.substr(5);
        }
        // An empty or relative value does not end the search; a later line with the key may still
        // supply the path.
        if (!value.empty() && value[0] == '/') return withoutTrailingSlash(value);
    }
    return {};
}

}  // namespace

std::string programFilesX86Folder() {
    return xdgFolder("XDG_DATA_HOME", "/.local/share");
}

std::string programFilesFolder() {
    return xdgFolder("XDG_DATA_HOME", "/.local/share");
}

std::string programDataFolder() {
    return xdgFolder("XDG_STATE_HOME", "/.local/state");
}

std::string desktopFolder() {
    const std::string home = homeFolder();
    std::string desktop = desktopFromUserDirs(home);
    // Without a home folder there is nothing to build the default on, and the result stays empty.
    if (desktop.empty() && !home.empty()) desktop = home + "/Desktop";
    return desktop;
}

}  // namespace platform

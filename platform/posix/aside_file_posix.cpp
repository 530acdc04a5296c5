#include "platform/posix/aside_file_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace platform {
namespace {

// mkostemp fills in the six X.
constexpr std::string_view kAsideEnding = ".XXXXXX";

// The folder part of a path ("" or ending in "/") and its last part.
std::pair<std::string, std::string> splitName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return {path.substr(0, name), path.substr(name)};
}

// A name that is hidden already keeps its one leading dot.
std::string hiddenName(const std::string& name) {
    return name.starts_with('.') ? name : "." + name;
}

bool isAsideCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string asideTemplate(const std::string& target) {
    const auto [folder, name] = splitName(target);
    return folder + hiddenName(name) + std::string(kAsideEnding);
}

void removeStaleAside(const std::string& target) {
    const auto [folder, name] = splitName(target);
    const std::string prefix = hiddenName(name) + ".";
    const std::size_t randomLength = kAsideEnding.size() - 1;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view found = entry->d_name;
        if (found.size() != prefix.size() + randomLength || !found.starts_with(prefix)) continue;
        const std::string_view random = found.substr(prefix.size());
        if (std::all_of(random.begin(), random.end(), isAsideCharacter)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace platform

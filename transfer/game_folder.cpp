#include "transfer/game_folder.h"

#include <algorithm>
#include <cerrno>

#include "platform/file_system.h"
#include "platform/special_folders.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The file's name: the part after its last separator.
std::string_view baseName(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string getGameFolder() {
    std::string base = platform::programFilesX86Folder();
    if (base.empty()) base = platform::programFilesFolder();
    if (base.empty()) return {};
    return base + platform::nativeSeparator + "QVTR" + platform::nativeSeparator;
}

std::vector<std::string_view> gamePathParts(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t cut = path.find_first_of("/\\");
        const std::string_view part = path.substr(0, cut);
        path.remove_prefix(cut == std::string_view::npos ? path.size() : cut + 1);
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
}

std::string gameFileKey(std::string_view path) {
    std::string key;
    for (const std::string_view part : gamePathParts(path)) {
        if (!key.empty()) key += '/';
        for (const char c : part) key += lowerAscii(c);
    }
    return key;
}

int listFiles(FileList& result, std::string_view folder, std::string_view extension,
              bool recursive) {
    platform::FolderSearch search(folder);
    if (!search.isOpen()) return 0;  // a missing folder is simply empty
    std::string prefix(folder);
    // A folder given with its trailing separator (the game folder) gets no second one.
    if (prefix.empty() || !isSeparator(prefix.back())) prefix += platform::nativeSeparator;
    while (auto entry = search.next()) {
        if (entry->name.empty() || entry->name[0] == '.') continue;
        const std::string full = prefix + entry->name;
        if (entry->isFolder) {
            if (!recursive) continue;
            if (const int error = listFiles(result, full, extension, recursive); error != 0) {
                return error;
            }
            continue;
        }
        if (!extension.empty()) {
            const size_t dot = entry->name.rfind('.');
            const std::string_view ext = dot == std::string::npos
                                             ? std::string_view(entry->name)
                                             : std::string_view(entry->name).substr(dot + 1);
            if (ext != extension) continue;
        }
        result.push_back(full);
    }
    return search.error();
}

FileList listAllFiles(std::string_view folder) {
    FileList files;
    if (listFiles(files, folder, "", true) != 0) files.clear();
    return files;
}

bool createParentDirectories(std::string_view relativePath) {
    std::string full = getGameFolder() + std::string(relativePath);
    full = platform::toNativePath(full);
    const std::string_view name = baseName(full);
    std::string_view folder = std::string_view(full).substr(0, full.size() - name.size());
    if (folder.empty()) return true;

    // Walk the parts from the top down. The first part alone (the root, or a drive with its
    // colon) is never created.
    std::string current;
    size_t pos = 0;
    if (isSeparator(folder[0])) {
        current = std::string(1, platform::nativeSeparator);
    } else {
        pos = std::min(folder.find_first_of("/\\"), folder.size());
        current = std::string(folder.substr(0, pos));
    }
    while (pos < folder.size()) {
        while (pos < folder.size() && isSeparator(folder[pos])) ++pos;
        const size_t end = std::min(folder.find_first_of("/\\", pos), folder.size());
        if (end == pos) break;
        if (!current.empty() && !isSeparator(current.back())) current += platform::nativeSeparator;
        current.append(folder.substr(pos, end - pos));
        if (!platform::createFolder(current)) {  // "already exists" is the common case
            const int error = errno;
            const auto there = platform::fileAttributes(current);
            if (!there || !there->isFolder) {
                errno = error;
                return false;
            }
        }
        pos = end;
    }
    return true;
}

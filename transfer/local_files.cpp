/*
 * Works out where the game and the program live, judges path text, and reads, lists, creates and
 * removes files and folders. Paths are judged as plain bytes; the disk is reached through the
 * platform functions, except in removeFolderTree, which uses std::filesystem for the removal.
 * Relative paths have two bases: createParentDirectories builds on getGameFolder, fileExists on
 * getModuleFolder. Failure comes back as an empty value, false or an error code, so an empty
 * result from readWholeFile may mean an empty file or an unreadable one.
 */
#include "transfer/local_files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/module.h"
#include "platform/special_folders.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Spelled out because std::isalpha depends on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The file's name: the part after its last separator.
std::string_view baseName(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string getGameFolder() {
    std::string base = platform::programFilesX86Folder();
    if (base.empty()) base = platform::programFilesFolder();
    // Stops here so that a missing base never yields a path starting at the separator; fetchEntry
    // tests for this empty text before it writes.
    if (base.empty()) return {};
    return base + platform::nativeSeparator + "QVTR" + platform::nativeSeparator;
}

std::string getModuleFolder() {
    const std::string module = platform::moduleFileName();
    if (module.empty()) return {};
    const size_t cut = module.find_last_of("/\\");
    // "/opt/game/loader" has its last separator at index 9, which leaves "/opt/game".
    return cut == std::string::npos ? module : module.substr(0, cut);
}

bool isAbsoluteWindowsPath(std::string_view path) {
    // The size test comes first so that both index reads stay in range; "c:" alone has 2 bytes and
    // fails.
    return path.size() > 2 && isAsciiLetter(path[0]) && path[1] == ':';
}

bool isAbsolutePosixPath(std::string_view path) { return !path.empty() && isSeparator(path[0]); }

bool isAbsolutePath(std::string_view path) {
#if defined(_WIN32)
    return isAbsoluteWindowsPath(path);
#else
    return isAbsolutePosixPath(path);
#endif
}

bool isSafeGamePath(std::string_view path) {
    // C file functions end a name at its first NUL, so the name checked here and the name opened
    // would differ.
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    if (isSeparator(path.front()) || isSeparator(path.back())) return false;
    if (path.size() >= 2 && path[1] == ':') return false;
    size_t start = 0;
    // Whole parts are compared, so "a..b" passes while "a/../b" fails at its second part (start 2,
    // end 4). The last part ends at path.size(), which puts start one past it and ends the loop.
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool fileExists(std::string_view path) {
    if (path.empty()) return false;
    std::string full(path);
    if (!isAbsolutePath(path)) {
        // A relative path means a file beside the program; join the two with a separator.
        full = getModuleFolder() + platform::nativeSeparator + full;
    }
    const auto attributes = platform::fileAttributes(full);
    return attributes && !attributes->isFolder;
}

std::string readWholeFile(std::string_view path) {
    const auto attributes = platform::fileAttributes(path);
    // Folders are turned away before the open, since some systems open a folder for reading and
    // fail only at the first read.
    if (!attributes || attributes->isFolder) return {};
    platform::FilePtr file = platform::openFile(path, "rb");
    if (!file) return {};
    std::string content;
    char chunk[64 * 1024];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        content.append(chunk, n);
    }
    // fread returns 0 both at the end and on an error; without this test a half-read file would
    // pass for the whole.
    if (std::ferror(file.get())) return {};
    const size_t nul = content.find('\0');
    if (nul != std::string::npos) content.resize(nul);
    return content;
}

int listFiles(FileList& result, std::string_view folder, std::string_view extension,
              bool recursive) {
    platform::FolderSearch search(folder);
    if (!search.isOpen()) return 0;  // a missing folder is simply empty
    std::string prefix(folder);
    // A folder given with its trailing separator (the game folder) gets no second one.
    if (prefix.empty() || !isSeparator(prefix.back())) prefix += platform::nativeSeparator;
    while (auto entry = search.next()) {
        // This also drops "." and "..", should the search report them; following those would
        // recurse without end.
        if (entry->name.empty() || entry->name[0] == '.') continue;
        const std::string full = prefix + entry->name;
        if (entry->isFolder) {
            if (!recursive) continue;
            // The subfolder's files go into the same result. An error ends the whole walk and
            // leaves the files found so far in place.
            if (const int error = listFiles(result, full, extension, recursive); error != 0) {
                return error;
            }
            continue;
        }
        if (!extension.empty()) {
            const size_t dot = entry->name.rfind('.');
            // "a.tar.gz" gives "gz" and "README" gives "README". A name ending in a dot gives the
            // empty text, which no extension tested here equals.
            const std::string_view ext = dot == std::string::npos
                                             ? std::string_view(entry->name)
                                             : std::string_view(entry->name).substr(dot + 1);
            if (ext != extension) continue;
        }
        result.push_back(full);
    }
    // The loop ends both when the entries run out and when the search fails; the code tells which.
    return search.error();
}

FileList listAllFiles(std::string_view folder) {
    FileList files;
    // listFiles may have added files before it failed; clearing them keeps a partial list from
    // passing for a full one.
    if (listFiles(files, folder, "", true) != 0) files.clear();
    return files;
}

std::string replaceAll(std::string& subject, std::string_view from, std::string_view to) {
    // An empty text is found at every position, so the loops below would not end.
    if (from.empty()) return subject;
    if (to.find(from) != std::string_view::npos) {
        // Restarting from the beginning would never end; replace in one forward pass instead.
        for (size_t pos = subject.find(from); pos != std::string::npos;
             pos = subject.find(from, pos + to.size())) {
            subject.replace(pos, from.size(), to);
        }
        return subject;
    }
    // Searching from the front again also catches matches that a replacement has just formed: "//"
    // to "/" turns "a///b" into "a//b" and then into "a/b".
    for (size_t pos = subject.find(from); pos != std::string::npos; pos = subject.find(from)) {
        subject.replace(pos, from.size(), to);
    }
    return subject;
}

void createParentDirectories(std::string_view relativePath) {
    std::string full = getGameFolder() + std::string(relativePath);
    full = platform::toNativePath(full);
    const std::string_view name = baseName(full);
    // This view keeps its trailing separator and points into full, so full must not change from
    // here on.
    std::string_view folder = std::string_view(full).substr(0, full.size() - name.size());
    if (folder.empty()) return;

    // Walk the parts from the top down. The first part alone (the root, or a drive with its
    // colon) is never created.
    std::string current;
    size_t pos = 0;
    // With a leading separator pos stays 0 and the loop skips it; otherwise the first part is
    // copied and pos moves behind it. "/opt/game/" then creates "/opt" and "/opt/game".
    if (isSeparator(folder[0])) {
        current = std::string(1, platform::nativeSeparator);
    } else {
        // The minimum turns npos, when no separator follows, into the end of the text.
        pos = std::min(folder.find_first_of("/\\"), folder.size());
        current = std::string(folder.substr(0, pos));
    }
    while (pos < folder.size()) {
        while (pos < folder.size() && isSeparator(folder[pos])) ++pos;
        const size_t end = std::min(folder.find_first_of("/\\", pos), folder.size());
        // Only trailing separators were left, so there is no further part to add.
        if (end == pos) break;
        if (!current.empty() && !isSeparator(current.back())) current += platform::nativeSeparator;
        current.append(folder.substr(pos, end - pos));
        platform::createFolder(current);  // "already exists" is the common case
        pos = end;
    }
}

bool removeFolderTree(std::string_view path) {
    namespace fs = std::filesystem;
    const fs::path native = platform::toFilesystemPath(path);
    std::error_code error;
    // symlink_status does not follow links, so a path that is itself a link to a folder is
    // refused, as is a missing one.
    if (!fs::is_directory(fs::symlink_status(native, error))) return false;
    fs::remove_all(native, error);
    return !error;
}

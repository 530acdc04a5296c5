#include "transfer/local_files.h"

#include <cstdio>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/module.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Spelled out because std::isalpha depends on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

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

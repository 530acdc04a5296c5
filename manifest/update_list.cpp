#include "manifest/update_list.h"

#include <array>
#include <cstdio>

#include "common/text.h"
#include "platform/file_system.h"
#include "transfer/game_folder.h"

bool isUrl(std::string_view line) {
    static constexpr std::array<std::string_view, 11> schemes = {
        "http", "https", "ftp", "file", "gopher", "mailto", "news", "nntp", "telnet", "wais",
        "ftps"};
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view scheme = line.substr(0, colon);
    for (const std::string_view known : schemes) {
        if (equalsIgnoringCase(scheme, known)) return true;
    }
    return false;
}

void parseUpdateList(UpdateList& list, std::string_view text) {
    list.clear();
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // Without the npos test, lf + 1 would wrap to 0 and the last line would come back forever.
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        // A CR ends a line also at the end of the file, where no LF follows it.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Measured after the CR is gone, so 1023 characters plus CR LF still pass; URLs already
        // appended stay in the list.
        if (line.size() > kMaxUpdateListLine) return;
        if (isUrl(line)) list.emplace_back(line);
    }
}

void readUpdateList(UpdateList& list) {
    list.clear();
    const std::string folder = getGameFolder();
    if (folder.empty()) return;
    platform::FilePtr file = platform::openFile(folder + kUpdateListFileName, "rb");
    if (!file) return;
    std::string text;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, n);
    // A read error keeps the lines read before it, as a line-by-line reader would.
    parseUpdateList(list, text);
}

bool writeFallbackUpdateList(std::string_view secondaryBaseUrl) {
    const std::string folder = getGameFolder();
    if (folder.empty()) return false;
    platform::FilePtr file = platform::openFile(folder + kUpdateListFileName, "wb");
    if (!file) return false;
    const std::string line = std::string(secondaryBaseUrl) + "\r\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), file.get()) == line.size();
    // fclose flushes buffered bytes, so its result counts too; release() keeps the FilePtr from
    // closing the file twice.
    return std::fclose(file.release()) == 0 && written;
}

#include "shell/launch_commands.h"

#include "transfer/release_files.h"

namespace {

// A folder that a quoted command-line argument can carry unchanged.
bool quotable(std::string_view folder) { return !folder.empty() && folder.find('"') == std::string_view::npos; }

}  // namespace

std::string launchToken(std::uint32_t processId, std::int32_t seconds) {
    return std::to_string(processId) + "-" + std::to_string(seconds);
}

std::string loginClientCommandLine(std::string_view gameFolder, std::string_view token) {
    if (!quotable(gameFolder)) return {};
    std::string line = "\"";
    line.append(gameFolder).append(kLoginClientName).append("\" ").append(token);
    return line;
}

std::string installerCommandLine(std::string_view gameFolder) {
    if (!quotable(gameFolder)) return {};
    std::string line = "\"";
    line.append(gameFolder).append(kInstallerName).append("\" /SILENT /VERYSILENT /DIR=\"");
    line.append(gameFolder).append("\"");
    // A cut line would name another folder; it is refused instead.
    if (line.size() > kInstallerCommandLineLimit) return {};
    return line;
}

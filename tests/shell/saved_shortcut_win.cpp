#include "tests/shell/saved_shortcut.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "platform/file_system.h"
#include "platform/process.h"
#include "tests/fixtures/temp_folder.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

std::uint32_t littleEndian(const std::string& bytes, size_t at, size_t length) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// lnkinfo's report on a copy of the file, or the empty text when it did not come in time.
// Started through the system's shell: Wine gives a Linux program started from a Windows one
// neither its exit code nor a pipe's output back, so the shell writes both into a file and moves
// it into place once complete. Wine runs it in the Linux form of its current folder, so
// the names stay relative.
std::string lnkinfoReport(const std::string& bytes) {
    TempFolder scratch;
    scratch.write("saved.lnk", bytes);
    const std::string command = "Z:\\bin\\sh -c \"'" + std::string(LL_LNKINFO) +
                                "' saved.lnk >report.part 2>&1; echo lnkinfo exit $? >>report.part; "
                                "mv report.part report.txt\"";
    if (!platform::startProcess(command, scratch.path())) return {};
    const std::string report = scratch.file("report.txt");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(platform::toFilesystemPath(report))) {
        if (std::chrono::steady_clock::now() > deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return readFile(report);
}

// "\tKey\t\t: value" lines of the report; the first of each key (the link's own, before the
// items of its target's ID list).
std::map<std::string, std::string> reportValues(const std::string& report) {
    std::map<std::string, std::string> values;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 1 >= line.size() || line[colon + 1] != ' ') continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of('\t'));
        key.erase(key.find_last_not_of("\t ") + 1);
        values.emplace(key, line.substr(colon + 2));
    }
    return values;
}

}  // namespace

SavedShortcut readSavedShortcut(const std::string& path) {
    SavedShortcut saved;
    saved.target = saved.description = "<absent>";
    if (std::string(LL_LNKINFO).empty()) {
        saved.problems = "lnkinfo is missing (package liblnk-utils, see scripts/deps)";
        return saved;
    }
    const std::string bytes = readFile(path);
    // The fixed header: its size 0x4C, the link class, then the show command at 0x3C and the hot
    // key at 0x40, which this lnkinfo reports as 0 whatever the file holds.
    if (bytes.size() < 0x4C || littleEndian(bytes, 0, 4) != 0x4C || littleEndian(bytes, 4, 4) != 0x00021401) {
        saved.problems = "no shell link header";
        return saved;
    }
    saved.showCommand = static_cast<int>(littleEndian(bytes, 0x3C, 4));
    saved.hotKey = static_cast<int>(littleEndian(bytes, 0x40, 2));

    const std::string report = lnkinfoReport(bytes);
    if (report.find("lnkinfo exit 0\n") == std::string::npos) {
        saved.problems = "lnkinfo did not read it: " + (report.empty() ? "no report in time" : report);
        return saved;
    }
    const std::map<std::string, std::string> values = reportValues(report);
    auto value = [&](const std::string& key) -> std::optional<std::string> {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    };
    saved.target = value("Local path").value_or("<absent>");
    saved.description = value("Description").value_or("<absent>");
    saved.workingFolder = value("Working directory");
    saved.arguments = value("Command line arguments");
    saved.iconLocation = value("Icon location");
    // An icon may be chosen by its index alone, in the target's own file.
    if (const std::string index = value("Icon index").value_or("0"); index != "0") {
        saved.iconLocation = saved.iconLocation.value_or("") + "," + index;
    }
    return saved;
}

}  // namespace testing_support

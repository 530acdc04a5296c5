#include "tests/shell/saved_shortcut.h"

#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/fixtures/temp_folder.h"

namespace testing_support {
namespace {

// The launcher's keys, read back by the format's rules (independently of the writer).
struct Launcher {
    std::string header;
    std::vector<std::string> keys;  // in file order, "Key=value" lines below the group header
    std::optional<std::string> value(const std::string& key) const {
        for (const std::string& line : keys) {
            if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
        }
        return std::nullopt;
    }
};

Launcher readLauncher(const std::string& path) {
    Launcher launcher;
    std::istringstream lines(readFile(path));
    std::getline(lines, launcher.header);
    std::string line;
    while (std::getline(lines, line)) launcher.keys.push_back(line);
    return launcher;
}

// Undoes the string escapes, then splits the command line with its quoting rules and "%%".
std::vector<std::string> execArguments(const std::string& value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char e = value[++i];
            text += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        } else {
            text += value[i];
        }
    }
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                argument += text[i];
            }
            ++i;  // the closing quote
        } else {
            for (; i < text.size() && text[i] != ' '; ++i) argument += text[i];
        }
        std::string unpercented;
        for (size_t k = 0; k < argument.size(); ++k) {
            unpercented += argument[k];
            if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%') ++k;
        }
        arguments.push_back(unpercented);
    }
    return arguments;
}

// desktop-file-validate's verdict: its output, and whether it accepted the file.
std::pair<std::string, bool> validate(const std::string& path) {
    if (std::string(LL_DESKTOP_FILE_VALIDATE).empty()) {
        return {"desktop-file-validate is missing (package desktop-file-utils, see scripts/deps)", false};
    }
    std::string output;
    const std::string command = "'" + std::string(LL_DESKTOP_FILE_VALIDATE) + "' '" + path + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {"cannot run desktop-file-validate", false};
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    const int status = ::pclose(pipe);
    return {output, status == 0 && output.find(": error:") == std::string::npos};
}

}  // namespace

SavedShortcut readSavedShortcut(const std::string& path) {
    SavedShortcut saved;
    const Launcher launcher = readLauncher(path);
    if (launcher.header != "[Desktop Entry]") saved.problems += "no [Desktop Entry] group first; ";
    if (launcher.value("Type") != "Application") saved.problems += "Type is not Application; ";
    // The shown name is the file's name without its ending.
    std::string name = path.substr(path.find_last_of('/') + 1);
    name.resize(name.size() - std::string(".desktop").size());
    if (launcher.value("Name") != name) saved.problems += "Name is not " + name + "; ";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXUSR) == 0) {
        saved.problems += "not executable for its owner; ";
    }
    if (const auto [output, accepted] = validate(path); !accepted) saved.problems += output;

    const std::vector<std::string> exec = execArguments(launcher.value("Exec").value_or(""));
    saved.target = exec.empty() ? "<absent>" : exec.front();
    if (exec.size() > 1) {
        std::string rest;
        for (size_t i = 1; i < exec.size(); ++i) rest += (i > 1 ? " " : "") + exec[i];
        saved.arguments = rest;
    }
    saved.description = launcher.value("Comment").value_or("<absent>");
    saved.workingFolder = launcher.value("Path");
    saved.iconLocation = launcher.value("Icon");
    return saved;
}

}  // namespace testing_support

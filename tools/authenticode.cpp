#include "tools/authenticode.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/child_process.h"

namespace fs = std::filesystem;

bool isPortableExecutable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char dos[64] = {};
    if (!in.read(dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    // e_lfanew, little-endian, at 0x3c: where the PE signature sits.
    std::uint32_t at = 0;
    for (int i = 3; i >= 0; --i) at = at << 8 | static_cast<unsigned char>(dos[0x3c + i]);
    char signature[4] = {};
    if (!in.seekg(at) || !in.read(signature, sizeof signature)) return false;
    return std::string_view(signature, sizeof signature) == std::string_view("PE\0\0", 4);
}

std::string findOsslsigncode() {
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (!folders.empty()) {
        const std::size_t end = folders.find(':');
        const std::string_view folder = folders.substr(0, end);
        folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
        if (folder.empty()) continue;  // the current folder is never searched
        const std::string candidate = (fs::path(folder) / "osslsigncode").string();
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool signWindowsProgram(const std::string& tool, const std::string& certificate,
                        const std::string& key, const std::string& input, const std::string& output,
                        std::string& error) {
    const std::string name = fs::path(input).filename().string();
    platform::ChildProcess child =
        platform::ChildProcess::start({tool, "sign", "-certs", certificate, "-key", key, "-h",
                                       "sha256", "-in", input, "-out", output});
    if (!child.started()) {
        error = "cannot run " + tool + " to sign " + name;
        return false;
    }
    // Its report on standard output says nothing the exit code does not.
    while (child.read(std::chrono::hours(1))) {
    }
    const int code = child.wait();
    std::error_code ignored;
    if (code != 0 || !fs::is_regular_file(output, ignored)) {
        fs::remove(output, ignored);
        error = "osslsigncode could not sign " + name + " (exit code " + std::to_string(code) + ")";
        return false;
    }
    return true;
}

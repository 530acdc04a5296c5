// A program for the process tests: writes its arguments, current folder, process id, (POSIX)
// open descriptors and (Windows) its command line as the system gave it to the file named by
// LL_RECORD_FILE (written aside and renamed, so a reader
// never sees half a record), then ends; after LL_RECORD_LINGER_MS milliseconds when that is set.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    const char* target = std::getenv("LL_RECORD_FILE");
    if (target == nullptr) return 2;
    std::string record = "pid=" + std::to_string(platform::currentProcessId()) + "\n";
    std::error_code error;
    const std::u8string folder = std::filesystem::current_path(error).u8string();
    record += "cwd=" + (error ? std::string("?") : std::string(folder.begin(), folder.end())) + "\n";
    for (int i = 0; i < argc; ++i) record += "arg=" + std::string(argv[i]) + "\n";
#if defined(_WIN32)
    // The line itself: how a program that reads it by other rules than the C runtime's would.
    const wchar_t* line = ::GetCommandLineW();
    char narrow[4096] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, line, -1, narrow, sizeof narrow - 1, nullptr, nullptr);
    record += "line=" + std::string(narrow) + "\n";
#else
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
            record += "fd=" + std::string(entry->d_name) + "\n";
        }
        ::closedir(fds);
    }
#endif
    if (!platform::writeFileAtomically(target, record, platform::FileAccess::Normal)) return 3;
    if (const char* linger = std::getenv("LL_RECORD_LINGER_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(linger)));
    }
    return 0;
}

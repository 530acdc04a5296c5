// A program for the process tests: writes its arguments, current folder, process id and open
// descriptors to the file named by LL_RECORD_FILE (written aside and renamed, so a reader never
// sees half a record), then ends.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* target = std::getenv("LL_RECORD_FILE");
    if (target == nullptr) return 2;
    std::string record = "pid=" + std::to_string(::getpid()) + "\n";
    char folder[PATH_MAX];
    record += "cwd=" + std::string(::getcwd(folder, sizeof folder) ? folder : "?") + "\n";
    for (int i = 0; i < argc; ++i) record += "arg=" + std::string(argv[i]) + "\n";
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
            record += "fd=" + std::string(entry->d_name) + "\n";
        }
        ::closedir(fds);
    }
    const std::string aside = std::string(target) + ".part";
    std::FILE* file = std::fopen(aside.c_str(), "wb");
    if (file == nullptr) return 3;
    std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
    return std::rename(aside.c_str(), target) == 0 ? 0 : 4;
}

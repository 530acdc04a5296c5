// Stands in for the login client and the installer: appends one record of its start (current
// folder and arguments) to the file named by LL_RECORD_FILE, in one write, so that a reader can
// count the starts.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* target = std::getenv("LL_RECORD_FILE");
    if (target == nullptr) return 2;
    char folder[PATH_MAX];
    std::string record = "start\ncwd=" + std::string(::getcwd(folder, sizeof folder) ? folder : "?") + "\n";
    for (int i = 0; i < argc; ++i) record += "arg=" + std::string(argv[i]) + "\n";
    const int fd = ::open(target, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return 3;
    const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    ::close(fd);
    return written ? 0 : 4;
}

// demo-login-client: stands in for the game's login client in the demo's Windows run. It says with
// which launch token it was started, and appends its command line and folder to the file named
// by LL_DEMO_LOGIN_LOG.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "platform/ui/message_box.h"

int main(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) line += (i > 0 ? " " : "") + std::string(argv[i]);
    std::error_code error;
    const std::u8string folder = std::filesystem::current_path(error).u8string();
    if (const char* log = std::getenv("LL_DEMO_LOGIN_LOG")) {
        std::ofstream out(platform::toFilesystemPath(log), std::ios::app | std::ios::binary);
        out << "command line: " << line << "\nfolder: " << std::string(folder.begin(), folder.end()) << "\n";
    }
    ui::messageBox("Login.exe started with launch token " + std::string(argc > 1 ? argv[1] : "(none)"), "Login.exe");
    return 0;
}

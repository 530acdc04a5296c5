#include "shell/desktop_shortcut.h"

#include <cstdio>
#include <string>

#include "platform/file_system.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "transfer/game_folder.h"

bool createDesktopShortcut() {
    const std::string desktop = platform::desktopFolder();
    if (desktop.empty()) return false;
    // Without a game folder the target would be a bare file name: a shortcut to nowhere.
    const std::string gameFolder = getGameFolder();
    if (gameFolder.empty()) return false;

    platform::ShellLink link;
    // Joined without a separator, so gameFolder must already end in one.
    link.target = gameFolder + "LoginLoader.exe";
    link.description = "Brivane";
    link.showCommand = 1;
    const std::string path =
        desktop + platform::nativeSeparator + platform::shellLinkFileName("Brivane");
    if (!platform::saveShellLink(link, path)) return false;

    std::fputs("创建成功\n", stdout);
    // Flushed at once, since a piped stdout is buffered and the line would otherwise wait.
    std::fflush(stdout);
    return true;
}

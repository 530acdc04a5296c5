#include "platform/special_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fixtures/temp_folder.h"

namespace {

using testing_support::TempFolder;

TEST(SpecialFolders, DataFolderFollowsXdgAndIsCreated) {
    TempFolder home;
    home.becomeHome();
    EXPECT_EQ(platform::programFilesX86Folder(), home.file("data"));
    EXPECT_EQ(platform::programFilesFolder(), home.file("data"));
    EXPECT_TRUE(std::filesystem::is_directory(home.file("data")));

    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(platform::programFilesX86Folder(), home.file(".local/share"));
}

TEST(SpecialFolders, DesktopFromUserDirsElseHomeDesktop) {
    TempFolder home;
    home.becomeHome();
    EXPECT_EQ(platform::desktopFolder(), home.file("Desktop"));
    home.write("config/user-dirs.dirs",
               "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch/\"\n");
    EXPECT_EQ(platform::desktopFolder(), home.file("Schreibtisch"));
    home.write("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
    EXPECT_EQ(platform::desktopFolder(), "/srv/desk");
}

}  // namespace

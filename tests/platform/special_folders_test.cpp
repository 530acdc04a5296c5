/*
 * Checks where program data and the desktop are looked up, with separate tests for Windows and for
 * other systems. A temporary folder made the home keeps the expected paths predictable. Lookups
 * are repeated after the environment or a settings file changes, so an answer remembered from the
 * first call would fail.
 */
#include "platform/special_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_system.h"
#include "tests/fixtures/temp_folder.h"

namespace {

using testing_support::TempFolder;

#if defined(_WIN32)
TEST(SpecialFolders, AreTheShellsFoldersWithoutATrailingSeparator) {
    for (const std::string& folder :
         {platform::programFilesX86Folder(), platform::programFilesFolder(), platform::desktopFolder()}) {
        // A bare drive root such as "C:\" has three characters, so it is refused here, before the
        // characters are indexed.
        ASSERT_GT(folder.size(), 3u);
        EXPECT_EQ(folder[1], ':') << folder;
        EXPECT_NE(folder.back(), '\\') << folder;
        EXPECT_TRUE(std::filesystem::is_directory(platform::toFilesystemPath(folder))) << folder;
    }
    // A 64-bit program is told the 32-bit folder apart from its own (a 32-bit one gets it twice).
    if (sizeof(void*) == 8) {
        EXPECT_NE(platform::programFilesX86Folder(), platform::programFilesFolder());
    }

    // The real folders had to be checked first, since from here on lookups lead into the temporary
    // home.
    TempFolder home;
    home.becomeHome();
    EXPECT_EQ(platform::programFilesX86Folder(), home.file("data"));
    EXPECT_TRUE(std::filesystem::is_directory(platform::toFilesystemPath(home.file("data"))));
    EXPECT_EQ(platform::desktopFolder(), home.file("Desktop"));
}
#else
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
    // The reader must pass over the comment and the other key, expand $HOME and drop the final
    // slash.
    home.write("config/user-dirs.dirs",
               "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch/\"\n");
    EXPECT_EQ(platform::desktopFolder(), home.file("Schreibtisch"));
    // An absolute path comes back as written, with no home put before it.
    home.write("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
    EXPECT_EQ(platform::desktopFolder(), "/srv/desk");
}

#endif

}  // namespace

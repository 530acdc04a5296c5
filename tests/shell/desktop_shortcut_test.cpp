/*
 * Creates desktop shortcuts inside a temporary home and checks the saved file, the printed message
 * and what else is left on disk. Each test first calls prepareHome, which points the platform's
 * data and desktop folders into that home; createDesktopShortcut takes no arguments and depends on
 * them. Successful saves are read back through readSavedShortcut, while failures are judged by
 * comparing snapshots of the whole home. The fixture joins COM for the test's thread, and one
 * Windows test uses a second thread to show that this is needed.
 */
#include "shell/desktop_shortcut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_apartment.h"
#include "platform/file_system.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/shell/saved_shortcut.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readSavedShortcut;
using testing_support::SavedShortcut;
using testing_support::TempFolder;

#if defined(_WIN32)
// On Windows 1 is SW_SHOWNORMAL, the show command of an ordinary window.
const std::optional<int> kNormalWindow = 1;
#else
const std::optional<int> kNormalWindow = std::nullopt;  // a Desktop Entry has no place for it
#endif

// Everything below a folder: each path (relative, "/" between parts) with its content, or "<folder>".
std::map<std::string, std::string> snapshot(const std::string& folder) {
    // A sorted map, so two snapshots compare equal whatever order the file system lists the
    // entries in.
    std::map<std::string, std::string> entries;
    const fs::path root = platform::toFilesystemPath(folder);
    std::error_code error;
    // The error code keeps the walk from throwing when it opens or advances: a folder that does
    // not exist gives an empty map.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::u8string relative = it->path().lexically_relative(root).generic_u8string();
        // Copied byte by byte because a std::u8string does not convert to std::string; the name
        // stays UTF-8.
        const std::string name(relative.begin(), relative.end());
        const std::u8string full = it->path().u8string();
        entries[name] = it->is_directory() ? "<folder>" : testing_support::readFile(std::string(full.begin(), full.end()));
    }
    return entries;
}

class DesktopShortcut : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without COM.
    void SetUp() override { ASSERT_TRUE(com_.joined()); }

    // A home whose game folder lies below `dataFolderName` and whose desktop exists; returns the
    // game folder with its trailing separator.
    std::string prepareHome(const std::string& dataFolderName) {
        // Can be called again with another name in the same test: the folder settings are
        // replaced, while data folders from earlier calls stay in the home.
        home_.becomeHome();
        const std::string data = home_.file(dataFolderName);
        fs::create_directories(platform::toFilesystemPath(data));
#if defined(_WIN32)
        platform::overrideSpecialFoldersForTests(data, home_.file("Desktop"));
#else
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
#endif
        fs::create_directories(platform::toFilesystemPath(home_.file("Desktop")));
        // Composes the path without creating the QVTR folder; a test that needs the loader on disk
        // writes it itself.
        return data + platform::nativeSeparator + "QVTR" + platform::nativeSeparator;
    }
    std::string shortcutName() const { return platform::shellLinkFileName("Brivane"); }
    std::string shortcutPath() const { return home_.file("Desktop/" + shortcutName()); }
    std::map<std::string, std::string> desktop() const { return snapshot(home_.file("Desktop")); }

    // The calling thread's, as the window's thread has it.
    const platform::ComApartment com_;
    TempFolder home_;
};

TEST_F(DesktopShortcut, StartsTheGameFoldersLoginLoaderWhateverItsPath) {
    const std::vector<std::string> names = {
        "data",
        "Program Files (x86)",
        "it's 100% $HOME; [x] {y} & ~#",
#if !defined(_WIN32)
        // Characters no Windows file name holds, and a name beyond ASCII (on Windows lnkinfo
        // shows paths only in the system's code page: KeepsNamesTheSystemsCodePageLacks).
        "it's \"quoted\" `here`",
        "$HOME and ${PATH} and $(id)",
        "100% %f %U %%",
        "back\\slash\\\\double",
        "游戏 Brivane ü",
        "tab\there;semi&amp|pipe<>~#*?",
#endif
    };
    // The rounds share one home, so from the second on each save replaces the shortcut of the
    // round before.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string gameFolder = prepareHome(name);
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(createDesktopShortcut());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "创建成功\n");

        const SavedShortcut saved = readSavedShortcut(shortcutPath());
        EXPECT_EQ(saved.problems, "");
        EXPECT_EQ(saved.target, gameFolder + "LoginLoader.exe");  // never this test program's file
        EXPECT_EQ(saved.description, "Brivane");
        EXPECT_EQ(saved.showCommand, kNormalWindow);
        // An empty optional means the shortcut has no such field, which differs from holding an
        // empty one.
        EXPECT_EQ(saved.workingFolder, std::nullopt);
        EXPECT_EQ(saved.arguments, std::nullopt);
        EXPECT_EQ(saved.iconLocation, std::nullopt);
        EXPECT_EQ(saved.hotKey, 0);
        EXPECT_EQ(desktop().size(), 1u);  // the shortcut alone: nothing aside is left
    }
}

TEST_F(DesktopShortcut, ReplacesAnExistingShortcutAndWhatACutShortSaveLeft) {
    const std::string gameFolder = prepareHome("data");
    home_.write("Desktop/" + shortcutName(), "an older shortcut to /old/place/LoginLoader.exe\n");
    // Imitates an interrupted save: a dot, the shortcut's name and a six-character suffix. The
    // single entry expected at the end shows that this file is removed as well as the old shortcut
    // replaced.
    home_.write("Desktop/." + shortcutName() + ".Ab12Cd", "half of a shortcut");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(createDesktopShortcut());
    ::testing::internal::GetCapturedStdout();

    const SavedShortcut saved = readSavedShortcut(shortcutPath());
    EXPECT_EQ(saved.problems, "");
    EXPECT_EQ(saved.target, gameFolder + "LoginLoader.exe");
    const auto entries = desktop();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, shortcutName());
}

TEST_F(DesktopShortcut, FailsQuietlyWritingNothing) {
    struct Case {
        const char* what;
        std::string dataFolder;
        // Runs after prepareHome and breaks one thing in a home that would otherwise work.
        std::function<void(const TempFolder&)> spoil;
    };
    const auto removeDesktop = [](const TempFolder& home) {
        fs::remove_all(platform::toFilesystemPath(home.file("Desktop")));
    };
    const std::vector<Case> cases = {
        {"the desktop folder does not exist", "data", removeDesktop},
        {"the desktop is a file", "data",
         [&](const TempFolder& home) {
             removeDesktop(home);
             home.write("Desktop", "not a folder");
         }},
        {"a folder holds the shortcut's name", "data",
         [&](const TempFolder& home) {
             // A directory under the shortcut's own name stands where the finished file would have
             // to go.
             fs::create_directories(platform::toFilesystemPath(home.file("Desktop/" + shortcutName())));
         }},
#if !defined(_WIN32)
        {"the game folder's path is not UTF-8, which a launcher cannot name", "bad\xff\xfe",
         [](const TempFolder&) {}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second case leaves a plain file named Desktop, on which prepareHome could not create
        // the folder.
        removeDesktop(home_);  // as the case before left it
        prepareHome(c.dataFolder);
        c.spoil(home_);
        // Taken after the damage is done and over the whole home, so a temporary file left
        // anywhere in it would show.
        const auto before = snapshot(home_.path());
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(createDesktopShortcut());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(snapshot(home_.path()), before);
    }
}

#if defined(_WIN32)
// lnkinfo shows a link's paths in their ANSI forms only; its target's ID list keeps the long name
// of each existing item in UTF-16, which is where a name the system's code page lacks survives.
TEST_F(DesktopShortcut, KeepsNamesTheSystemsCodePageLacks) {
    const std::string name = "游戏 한국어 Ελλ";
    const std::u16string wide = u"游戏 한국어 Ελλ";
    prepareHome(name);
    home_.write(name + "/QVTR/LoginLoader.exe", "the game's loader");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(createDesktopShortcut());
    ::testing::internal::GetCapturedStdout();

    std::string utf16le;
    for (const char16_t c : wide) {
        // Low byte first: U+6E38, the first character, becomes 38 6E. The literals name and wide
        // must spell the same text.
        utf16le += static_cast<char>(c & 0xFF);
        utf16le += static_cast<char>(c >> 8);
    }
    EXPECT_NE(testing_support::readFile(shortcutPath()).find(utf16le), std::string::npos);
    const SavedShortcut saved = readSavedShortcut(shortcutPath());
    EXPECT_EQ(saved.problems, "");
    EXPECT_EQ(saved.description, "Brivane");
}

TEST_F(DesktopShortcut, NeedsComOnTheCallingThread) {
    prepareHome("data");
    // Starts as true, so the check below passes just when the call really returned false.
    bool outside = true;
    std::map<std::string, std::string> afterOutside;
    bool inside = false;
    ::testing::internal::CaptureStdout();
    std::thread([&] {
        outside = createDesktopShortcut();
        // Recorded between the two calls, because the second one puts a shortcut on the same
        // desktop.
        afterOutside = desktop();
        const platform::ComApartment com;
        inside = com.joined() && createDesktopShortcut();
    }).join();
    // The message appears once for two calls, so the failed one printed nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "创建成功\n");
    EXPECT_FALSE(outside);
    EXPECT_TRUE(afterOutside.empty());
    EXPECT_TRUE(inside);
}
#endif

}  // namespace

/*
 * Has createDesktopShortcut() write a launcher into a temporary home and reads the file back with
 * a small parser of its own, so that a mistake in the writer's escaping is not repeated by the
 * reader. prepareHome() must run before the call, which takes no arguments and depends on the
 * environment set there. The written file is also given to desktop-file-validate. Other tests
 * cover an existing shortcut and the cases in which nothing may be written.
 */
#include "shell/desktop_shortcut.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// The launcher's keys, read back by the format's rules (independently of the writer).
struct Launcher {
    std::vector<std::string> keys;  // in file order, "Key=value" lines below the group header
    // The "=" is part of the comparison, so "Name" does not match a longer key that begins with
    // it. A missing key gives "<absent>", which differs from a key with an empty value; if a key
    // occurs twice, the first one counts.
    std::string value(const std::string& key) const {
        for (const std::string& line : keys) {
            if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
        }
        return "<absent>";
    }
};

// The group header is checked but not kept; the lines below it keep their escapes, which
// execArguments() undoes for the command line.
Launcher readLauncher(const std::string& path) {
    Launcher launcher;
    std::istringstream lines(testing_support::readFile(path));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "[Desktop Entry]");
    while (std::getline(lines, line)) launcher.keys.push_back(line);
    return launcher;
}

// Undoes the string escapes, then splits the command line with its quoting rules and "%%".
std::vector<std::string> execArguments(const std::string& value) {
    // The two layers come off in the reverse of the order in which they were put on: the file's
    // string escapes first, the quoting of the command line second. Within quotes a single
    // backslash of the path is therefore written as four: the first pass leaves two, the second
    // one.
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char e = value[++i];
            // Any other escaped character stands for itself, which covers the doubled backslash.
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
            // Spaces inside the quotes belong to the argument, and a backslash takes the next
            // character literally, so an escaped quote does not end it.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                argument += text[i];
            }
            ++i;  // the closing quote
        } else {
            for (; i < text.size() && text[i] != ' '; ++i) argument += text[i];
        }
        std::string unpercented;
        // Keeps the first sign of a "%%" and skips the second: "100%%" gives "100%", and "%%%%"
        // gives "%%".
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
    std::string output;
    const std::string command = "'" + std::string(LL_DESKTOP_FILE_VALIDATE) + "' '" + path + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {"cannot run desktop-file-validate", false};
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    const int status = ::pclose(pipe);
    // Both signs must agree: exit status 0 and no error line. Other remarks are returned in the
    // text but do not count against the file.
    return {output, status == 0 && output.find(": error:") == std::string::npos};
}

class DesktopShortcut : public ::testing::Test {
protected:
    // A home whose game folder lies below `dataFolderName`; its desktop exists.
    std::string prepareHome(const std::string& dataFolderName) {
        home_.becomeHome();
        const std::string data = home_.file(dataFolderName);
        fs::create_directories(data);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        fs::create_directories(home_.file("Desktop"));
        // Only the data folder is created, not the game folder below it. The path ends in a slash,
        // so the tests append the file name directly.
        return data + "/QVTR/";
    }
    std::string launcherPath() const { return home_.file("Desktop/Brivane.desktop"); }

    TempFolder home_;
};

TEST_F(DesktopShortcut, LauncherStartsTheGameFoldersLoginLoaderWhateverItsPath) {
    // A missing validator fails the test instead of skipping it.
    ASSERT_FALSE(std::string(LL_DESKTOP_FILE_VALIDATE).empty())
        << "desktop-file-validate is missing (package desktop-file-utils, see scripts/deps)";
    // The names aim at the separate layers of escaping: spaces, quotes and backquotes, dollar
    // signs, percent signs, backslashes, text outside ASCII, and a tab with characters special to
    // a shell.
    const std::string names[] = {
        "data",
        "Program Files (x86)",
        "it's \"quoted\" `here`",
        "$HOME and ${PATH} and $(id)",
        "100% %f %U %%",
        "back\\slash\\\\double",
        "游戏 Brivane ü",
        "tab\there;semi&amp|pipe<>~#*?",
    };
    // The rounds share one home, so from the second on the launcher also replaces that of the
    // round before.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string gameFolder = prepareHome(name);
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(createDesktopShortcut());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "创建成功\n");

        const Launcher launcher = readLauncher(launcherPath());
        EXPECT_EQ(launcher.value("Type"), "Application");
        EXPECT_EQ(launcher.value("Name"), "Brivane");
        EXPECT_EQ(launcher.value("Comment"), "Brivane");
        EXPECT_EQ(launcher.value("Path"), "<absent>");  // no working folder
        // Exactly one argument: a path split at a space would give several.
        EXPECT_EQ(execArguments(launcher.value("Exec")),
                  std::vector<std::string>{gameFolder + "LoginLoader.exe"});  // no arguments
        struct stat st {};
        ASSERT_EQ(::stat(launcherPath().c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXUSR);
        const auto [output, accepted] = validate(launcherPath());
        EXPECT_TRUE(accepted) << output;
    }
}

TEST_F(DesktopShortcut, ReplacesAnExistingShortcut) {
    const std::string gameFolder = prepareHome("data");
    // The old entry differs in both Name and Exec, so either would show if it were left over.
    home_.write("Desktop/Brivane.desktop", "[Desktop Entry]\nType=Application\nName=Old\nExec=/old/place/LoginLoader.exe\n");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(createDesktopShortcut());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(execArguments(readLauncher(launcherPath()).value("Exec")),
              std::vector<std::string>{gameFolder + "LoginLoader.exe"});
    EXPECT_EQ(readLauncher(launcherPath()).value("Name"), "Brivane");
    // One entry means that no backup or temporary file stays beside the launcher.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_.file("Desktop")), fs::directory_iterator()), 1);
}

TEST_F(DesktopShortcut, FailsQuietlyWritingNothing) {
    // The desktop folder is named but does not exist.
    prepareHome("data");
    fs::remove(home_.file("Desktop"));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(createDesktopShortcut());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The failed call must not create the desktop folder either.
    EXPECT_FALSE(fs::exists(home_.file("Desktop")));

    // A game folder a launcher cannot name (not UTF-8): no launcher, not half of one.
    prepareHome("bad\xff\xfe");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(createDesktopShortcut());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The second prepareHome() made the desktop folder anew, so an empty one shows that this call
    // wrote nothing.
    EXPECT_TRUE(fs::is_empty(home_.file("Desktop")));
}

}  // namespace

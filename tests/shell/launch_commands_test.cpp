#include "shell/launch_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"

TEST(LaunchCommands, LaunchTokenIsPlainDecimalProcessIdAndSignedSeconds) {
    EXPECT_EQ(launchToken(4120, 77), "4120-77");
    EXPECT_EQ(launchToken(4294967295u, -2147483647 - 1), "4294967295--2147483648");
    EXPECT_EQ(launchToken(1000000, 0), "1000000-0");
}

TEST(LaunchCommands, LoginClientLineIsTheQuotedPathOneSpaceAndTheToken) {
    EXPECT_EQ(loginClientCommandLine("/home/p q/.local/share/QVTR/", "12-34"),
              "\"/home/p q/.local/share/QVTR/Login.exe\" 12-34");
    // As the started program sees it.
    EXPECT_EQ(platform::splitCommandLine(loginClientCommandLine("/g h/QVTR/", "7-8")),
              (std::vector<std::string>{"/g h/QVTR/Login.exe", "7-8"}));
}

TEST(LaunchCommands, InstallerLineEndsWithTheQuotedGameFolderAndItsSeparator) {
    const std::string line = installerCommandLine("/home/p q/QVTR/");
    EXPECT_EQ(line, "\"/home/p q/QVTR/vorlInstall.exe\" /SILENT /VERYSILENT /DIR=\"/home/p q/QVTR/\"");
    EXPECT_EQ(platform::splitCommandLine(line),
              (std::vector<std::string>{"/home/p q/QVTR/vorlInstall.exe", "/SILENT", "/VERYSILENT",
                                        "/DIR=/home/p q/QVTR/"}));
}

TEST(LaunchCommands, FoldersTheLineCannotCarryGiveNoLine) {
    // No folder would start a program from the current folder; a quote would end the path early
    // and turn the rest into arguments; a cut installer line would name another folder.
    EXPECT_EQ(loginClientCommandLine("", "1-2"), "");
    EXPECT_EQ(installerCommandLine(""), "");
    EXPECT_EQ(loginClientCommandLine("/a\" /b/", "1-2"), "");
    EXPECT_EQ(installerCommandLine("/a\" /b/"), "");

    // The fixed part is 45 bytes, plus the folder twice.
    const std::string fits = "/" + std::string(487, 'f') + "/";
    EXPECT_EQ(installerCommandLine(fits).size(), kInstallerCommandLineLimit);
    EXPECT_EQ(installerCommandLine(fits + "g"), "");
}

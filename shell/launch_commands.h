#pragma once
// The command lines with which the update window starts the login client and the installer.
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

// The longest installer command line the window builds (its buffer holds 1024 bytes with the end).
inline constexpr std::size_t kInstallerCommandLineLimit = 1023;

// "<process id>-<seconds>": both plain decimal, the process id unsigned, the seconds signed.
std::string launchToken(std::uint32_t processId, std::int32_t seconds);

// "\"<gameFolder>Login.exe\" <token>". The empty text when the game folder is empty or holds a
// double quote, which the command line could not carry.
std::string loginClientCommandLine(std::string_view gameFolder, std::string_view token);

// "\"<gameFolder>vorlInstall.exe\" /SILENT /VERYSILENT /DIR=\"<gameFolder>\"", the folder with its
// trailing separator inside the quotes. The empty text when the game folder is empty, holds a
// double quote, or the line would exceed kInstallerCommandLineLimit bytes.
std::string installerCommandLine(std::string_view gameFolder);

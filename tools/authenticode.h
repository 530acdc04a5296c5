#pragma once
// Authenticode signatures of Windows programs, for the publisher: the signature the Windows
// client checks before it starts the login client or the installer, embedded in the program's
// own file. Made with Debian's osslsigncode (SHA-256, no timestamp: nothing goes over the
// network), with a PEM certificate and an unencrypted PEM private key. POSIX only; any thread.

#include <string>

// True when the file starts as a Windows program (PE) does: the "MZ" header, and the "PE\0\0"
// signature where that header points. False for anything else, and for a file that cannot be read.
bool isPortableExecutable(const std::string& path);

// The osslsigncode program on PATH; the empty text when there is none.
std::string findOsslsigncode();

// Writes `output` (which must not exist yet) as `input` signed with `certificate` and `key`,
// running `tool` (an osslsigncode). False, with the reason in `error` and no `output` left, when
// the tool cannot be run or fails (its own messages go to standard error).
bool signWindowsProgram(const std::string& tool, const std::string& certificate,
                        const std::string& key, const std::string& input, const std::string& output,
                        std::string& error);

#pragma once
// Code signatures of the programs this one starts (the login client, the installer).
//
// POSIX stand-in: the detached signature of platform/file_signature.h, checked against the public
// keys this build trusts (fixed at build time: the LL_TRUSTED_SIGNING_KEYS setting, else the
// demo key the build made for itself).
//
// The file is checked by its path and then started by its path, so whoever can replace it between
// the two steps could start another file. The check guards against damaged or planted downloads,
// not against someone who can already write the game folder at will, and Windows' own check then
// start has the same gap.

#include <string_view>

namespace platform {

// True only when the file carries a valid signature by one of the build's trusted keys.
// Unsigned, changed or foreign-signed files, and files that cannot be read: false. Any thread.
bool verifyCodeSignature(std::string_view path);

}  // namespace platform

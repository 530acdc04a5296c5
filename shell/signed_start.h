#pragma once
// Starting a program that the update fetched (the login client, the installer): only when it
// carries a code signature the build trusts (platform/code_signature.h), and made executable
// first, since a fetched file arrives without that permission, which its signature vouches for.
// Any thread.

#include <string>

// Starts `commandLine` (whose program is the file `program`) in `folder` (empty: this process's
// own). False, with nothing started, when the line is empty, the signature is missing or not
// trusted, or the program cannot be made executable or started.
bool startSignedProgram(const std::string& program, const std::string& commandLine,
                        const std::string& folder);

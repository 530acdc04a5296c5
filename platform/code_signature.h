#pragma once
// Code signatures of the programs this one starts (the login client, the installer).
//
// Windows: the Authenticode signature embedded in the program's file, verified by the system
// (WinVerifyTrust, generic verify action, no user interface, no revocation check, nothing
// fetched over the network), and accepted only when the signer's own certificate is one the
// build pins: its SHA-256 fingerprint (of the certificate's DER form) is one of LL_TRUSTED_SIGNERS,
// else that of the demo certificate the build made for itself. The pin, not the system's root
// store, is the trust anchor, so a result that only says the chain does not end in a root the
// system trusts (CERT_E_UNTRUSTEDROOT: a pinned self-signed certificate; CERT_E_CHAINING: a
// publisher's own authority whose certificate is not at hand) is taken, together with success.
// Every other result is refused: a bad digest, a missing, malformed or cut-off signature, a
// signer's signature that does not verify, an expired, revoked, distrusted or misused
// certificate, a file the system cannot read as a program. Beyond the result, the steps that
// load the file and check the signer's signature must have passed, and the signer and its
// certificate must carry no error but those two.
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

// True only when the file carries a valid signature by one of the build's trusted signers.
// Unsigned, changed or foreign-signed files, and files that cannot be read (missing, a folder,
// a device): false. Any thread.
bool verifyCodeSignature(std::string_view path);

}  // namespace platform

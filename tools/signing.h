#pragma once
// Signing for publishers: key pairs, the detached "<file>.sig" signatures that the program
// checks before it starts a file (format: platform/file_signature.h), and the signatures of the
// update list and the file list (format: manifest/list_signature.h).
//
// Keys on disk: the private key as PEM PKCS#8 ("-----BEGIN PRIVATE KEY-----", as
// `openssl genpkey -algorithm ed25519` writes it), the public key as 64 hexadecimal digits and a
// line end (the form LL_TRUSTED_SIGNING_KEYS takes).
//
// Each function returns false on failure and then puts a one-line reason into `error`. Files are
// written aside and renamed into place, so a failure never leaves half a file. Nothing throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/list_signature.h"
#include "platform/file_signature.h"

namespace signing {

// A new key pair. The private key file is created with mode 0600 and never replaces an existing
// file; the public key file is replaced.
bool generateKeyPair(const std::string& privateKeyPath, const std::string& publicKeyPath,
                     std::string& error);

// Signs `path` with the private key in `privateKeyPath`, writing path + ".sig".
bool signFile(const std::string& path, const std::string& privateKeyPath, std::string& error);

// Signs the list `path` under the name `name` (what the client asks the host for, such as
// "loginFiles.txt") as release `sequence` (0 to 2^63-1), taken until `expires` (seconds since
// 1970, UTC; none: no expiry), writing path + ".sig".
bool signListFile(const std::string& path, const std::string& name, std::int64_t sequence,
                  std::optional<std::int64_t> expires, const std::string& privateKeyPath,
                  std::string& error);

// The public half of the private key in `privateKeyPath`.
std::optional<platform::SigningPublicKey> publicKeyOf(const std::string& privateKeyPath,
                                                      std::string& error);

// The public key from a file holding its 64 hexadecimal digits (surrounding blanks allowed).
std::optional<platform::SigningPublicKey> readPublicKeyFile(const std::string& path,
                                                            std::string& error);

// True when path + ".sig" is a valid signature of the file by `key`.
bool verifyFile(const std::string& path, const platform::SigningPublicKey& key);

// An expiry as the tools take it: "YYYY-MM-DDTHH:MM:SSZ" (UTC), or "+" and a number of days
// ("+30d") or hours ("+12h") from `now` (seconds since 1970). None for anything else.
std::optional<std::int64_t> parseExpiryOption(std::string_view text, std::int64_t now);

// The private key a publisher's tool signs with when none is named: the file that LL_SIGNING_KEY
// names, else this build's demo key (empty when the build has none).
std::string defaultPrivateKeyPath();

}  // namespace signing

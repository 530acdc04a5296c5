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
#include <vector>

#include "manifest/list_signature.h"
#include "manifest/root_document.h"
#include "manifest/timestamp_document.h"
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

// The same with every key of `privateKeyPaths` (at least one): path + ".sig" by the first (the
// one form builds before roots read), and with more than one, path + ".sigs" by all of them
// (manifest/list_signature.h).
bool signListFile(const std::string& path, const std::string& name, std::int64_t sequence,
                  std::optional<std::int64_t> expires,
                  const std::vector<std::string>& privateKeyPaths, std::string& error);

// A signature of `message` by the key in `privateKeyPath`, with its id.
std::optional<DocumentSignature> signDocument(std::string_view message,
                                              const std::string& privateKeyPath,
                                              std::string& error);

// Writes the root document of `root` (which needs an expiry and a timestamp key), signed by each
// key of `privateKeyPaths`, to `outputPath` ("root.<version>.txt" beside the lists). The keys
// must include a threshold of the root it replaces and of its own for clients to take it; that is
// the caller's business. False for a root the program would not read.
bool writeRootDocument(const TrustRoot& root, const std::vector<std::string>& privateKeyPaths,
                       const std::string& outputPath, std::string& error);

// Writes `folder`/timestamp.txt for the lists in `folder` (updates.txt and loginFiles.txt, their
// lengths and SHA-256, the sequences of their ".sig"), signed by the timestamp key.
bool writeTimestamp(const std::string& folder, std::int64_t sequence, std::int64_t expires,
                    const std::string& privateKeyPath, std::string& error);

// How long a timestamp is taken by default: a week.
inline constexpr std::int64_t kTimestampLifetime = 7 * 86400;

// The sequence a new timestamp in `folder` gets: `now` (seconds), or one more than the one of
// the timestamp already there when that is not lower.
std::int64_t nextTimestampSequence(const std::string& folder, std::int64_t now);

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

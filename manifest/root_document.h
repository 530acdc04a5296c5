#pragma once
// The root of trust: which keys may sign what. The build pins the first root (version 1,
// common/release_keys.h); every later one is a document "root.<version>.txt" beside the lists on
// the host, a small text file, LF line ends (a CR before one is dropped, the last may lack it),
// fields in this order, keyword and value divided by one space:
//
//     LoginLoader root v1
//     version 2                          this root's number: exactly one more than the last
//     expires 2028-01-01T00:00:00Z       the newest root taken must not have expired (UTC)
//     root-threshold 2                   how many root keys must sign the next root (and this)
//     root-key <64 hexadecimal digits>   1 to 16 lines, each key once
//     release-threshold 1                how many release keys must sign each list
//     release-key <64 hexadecimal digits>  1 to 16 lines, each key once
//     timestamp-key <64 hexadecimal digits>  the one key of the timestamp (timestamp_document.h)
//     signature <key id> <128 hexadecimal digits>  1 to 16 lines, each key id once
//
// Thresholds are 1 to the number of keys they count. Each signature is pure Ed25519 over the
// message made of every line above the first signature line, rebuilt from the values read
// (lower-case hexadecimal, LF line ends), never copied from the file; the key id is that of
// list_signature.h. A root is taken after the one trusted when its version is one more and it is
// signed by a threshold of the trusted root's root keys AND by a threshold of its own (so one
// stolen root key can forge nothing, and a rotation needs the old keys' consent).
//
// Pure functions; safe on any thread. Nothing throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/list_signature.h"
#include "manifest/signed_text.h"
#include "platform/signature_scheme.h"

inline constexpr std::string_view kRootHeader = "LoginLoader root v1";
// The longest root document taken: 48 key lines of 77 bytes and 16 signatures of 155 are about
// 6200 bytes.
inline constexpr std::size_t kRootDocumentLimit = 16384;
inline constexpr std::size_t kMaxRootKeys = 16;

struct TrustRoot {
    std::int64_t version = 1;
    std::optional<std::int64_t> expires;  // seconds since 1970 UTC; none only for a pinned root
    std::vector<platform::SigningPublicKey> rootKeys;
    std::size_t rootThreshold = 1;
    std::vector<platform::SigningPublicKey> releaseKeys;  // empty: lists are taken unsigned
    std::size_t releaseThreshold = 1;
    // None only for a pinned root of a build whose hosts publish no timestamp.
    std::optional<platform::SigningPublicKey> timestampKey;
};

struct RootDocument {
    TrustRoot root;
    std::vector<DocumentSignature> signatures;
};

// "root.<version>.txt".
std::string rootDocumentName(std::int64_t version);

// The document's fields; none when the text is not exactly of the form above (longer than
// kRootDocumentLimit, a field missing, repeated, out of order or out of range, a version below 2,
// a key twice, a threshold of 0 or above its keys, anything after the signatures).
std::optional<RootDocument> parseRootDocument(std::string_view text);

// The document's text (LF line ends). `root` must have an expiry and a timestamp key.
std::string formatRootDocument(const RootDocument& document);

// The message every signature of `root` signs.
std::string rootMessage(const TrustRoot& root);

// How many distinct keys of `keys` made a valid signature of `message` among `signatures`.
std::size_t validSignatureCount(std::string_view message,
                                const std::vector<DocumentSignature>& signatures,
                                const std::vector<platform::SigningPublicKey>& keys);

enum class RootVerdict {
    Valid,
    Malformed,       // not a root document of the form above
    WrongVersion,    // not exactly one more than the trusted root's
    PreviousNotMet,  // too few valid signatures by the trusted root's root keys
    OwnNotMet,       // too few valid signatures by its own root keys
};

// A short English reason, for debug lines.
const char* describeRootVerdict(RootVerdict verdict);

struct RootStep {
    RootVerdict verdict = RootVerdict::Malformed;
    std::optional<RootDocument> document;  // when read
};

// Whether `text` is a root that may follow `trusted`, checked in the order of the verdicts.
// Expiry is the caller's business: an expired root may still be a step towards a newer one.
RootStep checkRootStep(const TrustRoot& trusted, std::string_view text);

// Whether the two key sets differ (order aside).
bool keysDiffer(const std::vector<platform::SigningPublicKey>& a,
                const std::vector<platform::SigningPublicKey>& b);

#pragma once
// The detached signature of a list ("updates.txt", "loginFiles.txt"): "<list>.sig" beside it on
// the host. A small text file, lines ending in LF (a CR before it is dropped, the last line may
// lack it), fields in this order, each keyword and value divided by one space:
//
//     LoginLoader release signature v1
//     key 5f0c2a9d13e87b46                 the signing key's id (16 hexadecimal digits)
//     sequence 42                          the release's number, 0 to 2^63-1, no leading zeros
//     expires 2027-01-31T00:00:00Z         optional: the list is not taken from then on (UTC)
//     signature 9a41...                    128 hexadecimal digits
//
// The signature is pure Ed25519 (RFC 8032) over this message (every line ends in LF):
//
//     LoginLoader release signature v1
//     name loginFiles.txt                  the list's own name on the host, query left out
//     key 5f0c2a9d13e87b46
//     sequence 42
//     expires 2027-01-31T00:00:00Z         only when the file has it
//     sha256 <64 lowercase hexadecimal digits: the SHA-256 of the list's bytes>
//
// so a signature says which list it is for, in which release, until when, and of which bytes.
// Hexadecimal digits are read in either case and written in lower case; the message is always
// rebuilt from the values read, never copied from the file. A key's id is the first 8 bytes of
// the SHA-256 of its 32 raw bytes, so a client finds the key without trying each.
//
// "<list>.sigs", the form a list signed by several release keys has (the root, update/list_trust.h,
// says how many must sign): one to 16 signature files of the form above, one after another, each
// with its own header line, all with the same sequence and expiry, each by another key, each
// signing its own message as above. A ".sig" is so a ".sigs" of one signature, and builds that
// read only ".sig" keep reading the one the publisher still writes there (README, "Signing
// releases").
//
// Pure functions; safe on any thread. Nothing throws.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signature_scheme.h"

inline constexpr std::string_view kListSignatureHeader = "LoginLoader release signature v1";
inline constexpr std::string_view kListSignatureSuffix = ".sig";
// The longest signature file taken; a real one is about 260 bytes.
inline constexpr std::size_t kListSignatureLimit = 4096;
inline constexpr std::string_view kListSignaturesSuffix = ".sigs";
inline constexpr std::size_t kMaxListSignatures = 16;
// The longest ".sigs" taken: 16 signatures of about 260 bytes each, with room to spare.
inline constexpr std::size_t kListSignaturesLimit = 8192;

using SigningKeyId = std::array<unsigned char, 8>;

struct ListSignature {
    SigningKeyId keyId{};
    std::int64_t sequence = 0;            // never negative
    std::optional<std::int64_t> expires;  // seconds since 1970-01-01 UTC
    platform::Ed25519Signature signature{};
};

// The id of a public key.
SigningKeyId signingKeyId(const platform::SigningPublicKey& key);

// The fields of a signature file; none when the text is not exactly of the form above (a longer
// text than kListSignatureLimit, another version, a field missing, repeated, out of order or out
// of range, a date that does not exist, anything more after the signature).
std::optional<ListSignature> parseListSignature(std::string_view text);

// The file's text for `signature` (LF line ends, the last line too).
std::string formatListSignature(const ListSignature& signature);

// The message that `fields.signature` signs for the list `name` whose bytes have `listDigest`.
std::string listSignatureMessage(std::string_view name, const ListSignature& fields,
                                 const platform::Sha256Digest& listDigest);

// A release sequence: 0 to 2^63-1 in decimal, no sign, no leading zeros; none for anything else.
std::optional<std::int64_t> parseReleaseSequence(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC, years 1970 to 9999, a date and time that exist; no leap second)
// to seconds since 1970; none for anything else.
std::optional<std::int64_t> parseUtcTime(std::string_view text);
// Seconds since 1970 (0 to the end of 9999) as "YYYY-MM-DDTHH:MM:SSZ".
std::string formatUtcTime(std::int64_t seconds);

enum class ListVerdict {
    Valid,
    Malformed,        // not a signature file of the form above
    UnknownKey,       // signed by a key this build does not trust
    WrongSignature,   // not a valid signature of this list's name and bytes by that key
    OlderRelease,     // a lower sequence than one already accepted for this list
    Expired,          // its expiry time has come
    ThresholdNotMet,  // genuine, but by fewer trusted keys than required
};

// A short English reason, for debug lines.
const char* describeListVerdict(ListVerdict verdict);

struct ListCheck {
    ListVerdict verdict = ListVerdict::Malformed;
    std::int64_t sequence = 0;  // the signature's sequence when it was read
};

// Whether `signatureText` validly signs the list `name` whose bytes have `listDigest`, by one of
// `trustedKeys` (none trusted: UnknownKey), with a sequence of at least `lowestSequence` and no
// expiry at or before `now` (seconds since 1970). Checked in that order, so an older or expired
// list is only reported as such when its signature is genuine.
ListCheck checkListSignature(std::string_view signatureText, std::string_view name,
                             const platform::Sha256Digest& listDigest,
                             std::span<const platform::SigningPublicKey> trustedKeys,
                             std::int64_t lowestSequence, std::int64_t now);

// The signatures of a ".sigs" text; none when it is not exactly of that form (longer than
// kListSignaturesLimit, a part not a signature file, more than kMaxListSignatures, a key twice,
// sequences or expiries that differ).
std::optional<std::vector<ListSignature>> parseListSignatures(std::string_view text);

// Whether `signaturesText` (a ".sigs", or a ".sig") validly signs the list by at least
// `threshold` (at least 1) of `trustedKeys`. Signatures by other keys are passed over; one that
// does not verify by a trusted key makes the whole file WrongSignature; none by a trusted key is
// UnknownKey; too few is ThresholdNotMet; then the sequence and the expiry are checked as above.
ListCheck checkListSignatures(std::string_view signaturesText, std::string_view name,
                              const platform::Sha256Digest& listDigest,
                              std::span<const platform::SigningPublicKey> trustedKeys,
                              std::size_t threshold, std::int64_t lowestSequence, std::int64_t now);

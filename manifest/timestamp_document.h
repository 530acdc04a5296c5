#pragma once
// The timestamp: what the current release's two lists are, signed by the root's timestamp key
// (kept online, renewed by a scheduled job) and valid only for a short time, so a host or a path
// that keeps serving an old release is found out once it expires. "timestamp.txt" beside the
// lists; a small text file, LF line ends (a CR before one is dropped, the last may lack it),
// these lines in this order, keyword and values divided by one space:
//
//     LoginLoader timestamp v1
//     sequence 1767225600                 0 to 2^63-1; never lower than one taken before
//     expires 2027-01-10T00:00:00Z        the lists are not taken from then on (UTC)
//     list updates.txt <sequence> <length> <sha256>     the update list's release sequence (as
//     list loginFiles.txt <sequence> <length> <sha256>  its signature has it), bytes, SHA-256
//     signature <key id> <128 hexadecimal digits>
//
// Lengths are decimal like sequences; digests 64 hexadecimal digits. The signature is pure
// Ed25519 over every line above the signature line, rebuilt from the values read (lower-case
// hexadecimal, LF), never copied; the key id as in list_signature.h.
//
// Pure functions; safe on any thread. Nothing throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/list_signature.h"
#include "manifest/root_document.h"
#include "platform/signature_scheme.h"
#include "transfer/release_files.h"

inline constexpr std::string_view kTimestampHeader = "LoginLoader timestamp v1";
// The longest timestamp taken; a real one is about 400 bytes.
inline constexpr std::size_t kTimestampLimit = 4096;

struct TimestampEntry {
    std::int64_t sequence = 0;
    std::int64_t length = 0;
    platform::Sha256Digest sha256{};
};

struct TimestampDocument {
    std::int64_t sequence = 0;
    std::int64_t expires = 0;   // seconds since 1970 UTC
    TimestampEntry updateList;  // "updates.txt"
    TimestampEntry fileList;    // "loginFiles.txt"
    DocumentSignature signature;
};

// The fields; none when the text is not exactly of the form above.
std::optional<TimestampDocument> parseTimestamp(std::string_view text);

std::string formatTimestamp(const TimestampDocument& timestamp);

// The message the signature signs.
std::string timestampMessage(const TimestampDocument& timestamp);

enum class TimestampVerdict {
    Valid,
    Malformed,       // not a timestamp of the form above
    UnknownKey,      // not by the root's timestamp key
    WrongSignature,  // not a valid signature by it
    Older,           // a lower sequence than one taken before
    Expired,         // its expiry has come
};

const char* describeTimestampVerdict(TimestampVerdict verdict);

struct TimestampCheck {
    TimestampVerdict verdict = TimestampVerdict::Malformed;
    std::optional<TimestampDocument> timestamp;  // when read
};

// Whether `text` is a timestamp by `key`, with a sequence of at least `lowestSequence`, not
// expired at `now`; checked in the order of the verdicts.
TimestampCheck checkTimestamp(std::string_view text, const platform::SigningPublicKey& key,
                              std::int64_t lowestSequence, std::int64_t now);

// The entry for the list `name` ("updates.txt", "loginFiles.txt"); null for another name.
const TimestampEntry* timestampEntryFor(const TimestampDocument& timestamp, std::string_view name);

/*
 * Pins down the text form of a list signature, the UTC times inside it and the message that is
 * signed. The first test formats fields and parses them back, then compares the exact text; the
 * second feeds hand-built texts to the parser, most of them made by signatureFile() with one part
 * altered. The time test covers the conversion that the expiry line uses. The last test checks the
 * message, which carries the list's name and SHA-256 digest where the signature file has its
 * signature.
 */
#include "manifest/list_signature.h"
#include "platform/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kKeyLine = "key 0123456789abcdef\n";
// 128 hexadecimal digits stand for a signature of 64 bytes.
const std::string kSignatureLine = "signature " + std::string(128, 'a') + "\n";

// Puts `middle` between a valid key line and a valid signature line. It must bring its own line
// ends, and an empty one leaves the sequence out.
std::string signatureFile(const std::string& middle) {
    return std::string(kListSignatureHeader) + "\n" + kKeyLine + middle + kSignatureLine;
}

TEST(ListSignature, ReadsWhatItWritesWithAndWithoutExpiry) {
    ListSignature fields;
    fields.keyId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    // The largest signed 64-bit value, 2^63-1, has to survive the round trip.
    fields.sequence = 9223372036854775807;
    // The products wrap at 256, so byte 37 is 259 - 256 = 3. As 7 is odd, the 64 bytes all differ,
    // and a swapped or dropped byte would show.
    for (unsigned i = 0; i < fields.signature.size(); ++i) fields.signature[i] = static_cast<unsigned char>(i * 7);
    // The value with an expiry comes last on purpose: `fields` keeps it after the loop, and the
    // exact text compared below contains it.
    for (const std::optional<std::int64_t> expires : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{1800000000}}) {
        fields.expires = expires;
        const std::string text = formatListSignature(fields);
        EXPECT_EQ(text.find("expires") != std::string::npos, expires.has_value()) << text;
        const auto read = parseListSignature(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->keyId, fields.keyId);
        EXPECT_EQ(read->sequence, fields.sequence);
        EXPECT_EQ(read->expires, fields.expires);
        EXPECT_EQ(read->signature, fields.signature);
    }
    EXPECT_EQ(formatListSignature(fields), std::string(kListSignatureHeader) +
                                               "\nkey 0123456789abcdef\nsequence 9223372036854775807\n"
                                               "expires 2027-01-15T08:00:00Z\nsignature " +
                                               platform::encodeHex(fields.signature) + "\n");
}

// Text that a host may serve in place of a signature: only exactly the documented form is read.
TEST(ListSignature, RefusesEverythingButTheExactForm) {
    // Ends with a line feed; the CR LF case cuts that off to put its own line end there.
    const std::string header = std::string(kListSignatureHeader) + "\n";
    struct Case {
        const char* what;
        std::string text;
        bool taken;
    };
    // The accepted cases mark the tolerance: CR LF ends, upper-case digits, sequence 0 and a
    // missing final line end. Among the refused, 18446744073709551617 is 2^64+1, which would pass
    // as 1 if the number wrapped at 64 bits. The NUL case gives its length, 11, because a plain
    // literal would stop before the NUL. A signature of 130 digits still makes whole bytes, so
    // only a check of the length refuses it, and a lone CR is no line end.
    const std::vector<Case> cases = {
        {"plain", signatureFile("sequence 42\n"), true},
        {"with expiry", signatureFile("sequence 42\nexpires 2030-02-28T23:59:59Z\n"), true},
        {"CR LF line ends", header.substr(0, header.size() - 1) + "\r\nkey 0123456789ABCDEF\r\nsequence 0\r\nsignature " +
                                std::string(128, 'F') + "\r\n", true},
        {"no final line end", signatureFile("sequence 1\n").substr(0, signatureFile("sequence 1\n").size() - 1), true},
        {"empty", "", false},
        {"header only", header, false},
        {"another version", "LoginLoader release signature v2\n" + kKeyLine + "sequence 1\n" + kSignatureLine, false},
        {"a file signature's bytes", std::string(64, '\x9c'), false},
        {"key too short", header + "key 0123456789abcde\nsequence 1\n" + kSignatureLine, false},
        {"key not hexadecimal", header + "key 0123456789abcdeg\nsequence 1\n" + kSignatureLine, false},
        {"no key", header + "sequence 1\n" + kSignatureLine, false},
        {"no sequence", signatureFile(""), false},
        {"sequence with leading zero", signatureFile("sequence 07\n"), false},
        {"negative sequence", signatureFile("sequence -1\n"), false},
        {"sequence with a sign", signatureFile("sequence +1\n"), false},
        {"sequence beyond 2^63-1", signatureFile("sequence 9223372036854775808\n"), false},
        {"sequence of 20 digits", signatureFile("sequence 18446744073709551617\n"), false},
        {"two spaces", signatureFile("sequence  1\n"), false},
        {"a tab", signatureFile("sequence\t1\n"), false},
        {"trailing blank", signatureFile("sequence 1 \n"), false},
        {"a NUL in the number", signatureFile(std::string("sequence 1\0", 11) + "2\n"), false},
        {"a day that does not exist", signatureFile("sequence 1\nexpires 2027-02-29T00:00:00Z\n"), false},
        {"expiry without zone", signatureFile("sequence 1\nexpires 2027-01-01T00:00:00\n"), false},
        {"empty expiry", signatureFile("sequence 1\nexpires \n"), false},
        {"fields out of order", header + "sequence 1\n" + kKeyLine + kSignatureLine, false},
        {"expiry before the sequence", header + kKeyLine + "expires 2030-01-01T00:00:00Z\nsequence 1\n" + kSignatureLine, false},
        {"a field twice", signatureFile("sequence 1\nsequence 2\n"), false},
        {"signature too short", header + kKeyLine + "sequence 1\nsignature " + std::string(127, 'a') + "\n", false},
        {"signature too long", header + kKeyLine + "sequence 1\nsignature " + std::string(130, 'a') + "\n", false},
        {"no signature", header + kKeyLine + "sequence 1\n", false},
        {"a line after the signature", signatureFile("sequence 1\n") + "note x\n", false},
        {"an empty line at the end", signatureFile("sequence 1\n") + "\n", false},
        {"a lone CR at the end", signatureFile("sequence 1\n").substr(0, signatureFile("sequence 1\n").size() - 1) + "\r", false},
        {"over the ceiling", signatureFile("sequence 1\n") + std::string(kListSignatureLimit, ' '), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseListSignature(c.text).has_value(), c.taken) << c.what;
    }
}

TEST(ListSignature, UtcTimesRoundTripAndImpossibleOnesAreRefused) {
    // The leap rule is tested from both sides: 2000 has a 29 February because 400 divides it,
    // while 2100 has none. The last entry is the final second that a four-digit year can express.
    const std::vector<std::pair<std::string, std::int64_t>> valid = {
        {"1970-01-01T00:00:00Z", 0},
        {"2000-02-29T12:34:56Z", 951827696},
        {"2024-12-31T23:59:59Z", 1735689599},
        {"2100-03-01T00:00:00Z", 4107542400},
        {"9999-12-31T23:59:59Z", 253402300799},
    };
    for (const auto& [text, seconds] : valid) {
        // The epoch reads as 0 while a refused text gives no value, so the two must stay
        // distinguishable.
        EXPECT_EQ(parseUtcTime(text), seconds) << text;
        EXPECT_EQ(formatUtcTime(seconds), text);
    }
    // Times before 1970, hour 24 and second 60 are refused along with impossible dates. The form
    // is strict as well: capital T and Z, two-digit months, no sign in the year and nothing after
    // the Z.
    for (const char* text : {"1969-12-31T23:59:59Z", "2023-02-29T00:00:00Z", "2100-02-29T00:00:00Z",
                             "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z", "2024-04-31T00:00:00Z",
                             "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z", "2024-01-01T00:00:60Z",
                             "2024-01-01t00:00:00Z", "2024-01-01T00:00:00z", "2024-01-01 00:00:00Z",
                             "2024-1-01T00:00:00Z", "+024-01-01T00:00:00Z", "2024-01-01T00:00:00Z ", ""}) {
        EXPECT_FALSE(parseUtcTime(text)) << text;
    }
}

TEST(ListSignature, TheMessageNamesTheListAndEveryField) {
    ListSignature fields;
    fields.keyId = {1, 2, 3, 4, 5, 6, 7, 8};
    fields.sequence = 12;
    platform::Sha256Digest digest{};
    // The other 31 bytes are zero, so the expected line is "ab" followed by 62 zeros, and a
    // reversed byte order would show.
    digest[0] = 0xab;
    const std::string sha = "sha256 ab" + std::string(62, '0') + "\n";
    // Without an expiry the message has no such line at all, rather than an empty one.
    EXPECT_EQ(listSignatureMessage("loginFiles.txt", fields, digest),
              std::string(kListSignatureHeader) + "\nname loginFiles.txt\nkey 0102030405060708\nsequence 12\n" + sha);
    // Zero is a real expiry, the epoch, and must be written; code that took 0 for "none" would
    // drop the line. The other list name shows that the same fields give a different message for
    // each list.
    fields.expires = 0;
    EXPECT_EQ(listSignatureMessage("updates.txt", fields, digest),
              std::string(kListSignatureHeader) +
                  "\nname updates.txt\nkey 0102030405060708\nsequence 12\nexpires 1970-01-01T00:00:00Z\n" + sha);
}

}  // namespace

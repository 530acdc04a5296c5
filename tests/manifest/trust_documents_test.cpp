// The root and timestamp documents as a host may serve them: only exactly the documented form is
// read, and what is written reads back the same. (Their signatures: tests/tools/signing_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/root_document.h"
#include "manifest/timestamp_document.h"

namespace {

// Keys are 64 hexadecimal digits for 32 bytes. These two decode to bytes of 0xaa and 0xbb, which
// makes it easy to see which key landed in which field.
const std::string kKey(64, 'a');
const std::string kOtherKey(64, 'b');
// A signature line holds a 16-digit signer id and 128 digits of signature. The digits are filler:
// the parser checks the form of the line, not whether the signature matches.
const std::string kSignature = "signature 0123456789abcdef " + std::string(128, 'c') + "\n";

// Wraps the key section in a valid header and signature, so a case can vary one part and keep the
// rest acceptable. Passing an empty signature text gives the bare message.
std::string rootText(const std::string& middle, const std::string& signatures = kSignature) {
    return "LoginLoader root v1\nversion 2\nexpires 2030-01-01T00:00:00Z\n" + middle + signatures;
}

// The smallest accepted key section, in the required order: root, release, timestamp. One key may
// serve all three roles. The timestamp key must stay last, because a later test cuts off the final
// 65 characters, 64 digits and a line end, to replace it.
const std::string kRootMiddle = "root-threshold 1\nroot-key " + kKey +
                                "\nrelease-threshold 1\nrelease-key " + kKey + "\ntimestamp-key " +
                                kKey + "\n";

// Each refused text departs from an accepted one in a single respect, so a failure points at one
// rule.
TEST(RootDocument, RefusesEverythingButTheExactForm) {
    struct Case {
        const char* what;
        std::string text;
        bool taken;
    };
    // A threshold equal to the number of keys is the highest allowed. The same threshold of 2 with
    // a single key is refused below.
    const std::string twoRootKeys = "root-threshold 2\nroot-key " + kKey + "\nroot-key " +
                                    kOtherKey + "\nrelease-threshold 1\nrelease-key " + kKey +
                                    "\ntimestamp-key " + kKey + "\n";
    std::string seventeenKeys = "root-threshold 1\n";
    // Gives the 17 keys distinct endings, 00 to 09 and then 10 to 16. Without that the text would
    // be refused for a repeated key, and the limit on their number would go untested.
    for (int i = 0; i < 17; ++i)
        seventeenKeys += "root-key " + std::string(62, 'a') + (i < 10 ? "0" : "1") +
                         std::to_string(i % 10) + "\n";
    seventeenKeys += "release-threshold 1\nrelease-key " + kKey + "\ntimestamp-key " + kKey + "\n";
    // Digits of either case and both kinds of line end are accepted; otherwise the text must match
    // the form exactly. Version 1 is refused here even when well formed. In the last row,
    // substr(19) cuts off the header line's text, which is 19 characters long, so only the header
    // differs.
    const std::vector<Case> cases = {
        {"plain", rootText(kRootMiddle), true},
        {"two root keys, both needed", rootText(twoRootKeys), true},
        {"upper-case hexadecimal",
         rootText("root-threshold 1\nroot-key " + std::string(64, 'A') +
                  "\nrelease-threshold 1\nrelease-key " + kKey + "\ntimestamp-key " + kKey + "\n"),
         true},
        {"CR LF",
         [&] {
             // Rewrites each line end of the plain document as CR LF and changes nothing else.
             std::string text = rootText(kRootMiddle), crlf;
             for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(),
         true},
        {"version 1 (only the build pins it)",
         "LoginLoader root v1\nversion 1\nexpires 2030-01-01T00:00:00Z\n" + kRootMiddle +
             kSignature,
         false},
        {"no expiry", "LoginLoader root v1\nversion 2\n" + kRootMiddle + kSignature, false},
        {"no signature", rootText(kRootMiddle, ""), false},
        {"threshold above its keys",
         rootText("root-threshold 2\nroot-key " + kKey + "\nrelease-threshold 1\nrelease-key " +
                  kKey + "\ntimestamp-key " + kKey + "\n"),
         false},
        {"threshold 0",
         rootText("root-threshold 0\nroot-key " + kKey + "\nrelease-threshold 1\nrelease-key " +
                  kKey + "\ntimestamp-key " + kKey + "\n"),
         false},
        {"a key twice",
         rootText("root-threshold 1\nroot-key " + kKey + "\nroot-key " + kKey +
                  "\nrelease-threshold 1\n"
                  "release-key " +
                  kKey + "\ntimestamp-key " + kKey + "\n"),
         false},
        {"seventeen root keys", rootText(seventeenKeys), false},
        {"no release key",
         rootText("root-threshold 1\nroot-key " + kKey + "\nrelease-threshold 1\ntimestamp-key " +
                  kKey + "\n"),
         false},
        {"no timestamp key",
         rootText("root-threshold 1\nroot-key " + kKey + "\nrelease-threshold 1\nrelease-key " +
                  kKey + "\n"),
         false},
        {"fields out of order",
         rootText("release-threshold 1\nrelease-key " + kKey + "\nroot-threshold 1\nroot-key " +
                  kKey + "\ntimestamp-key " + kKey + "\n"),
         false},
        {"a signer twice", rootText(kRootMiddle, kSignature + kSignature), false},
        {"signature id too short",
         rootText(kRootMiddle, "signature 0123456789abcde " + std::string(128, 'c') + "\n"), false},
        {"anything after the signatures", rootText(kRootMiddle) + "comment\n", false},
        {"another header", "LoginLoader root v2" + rootText(kRootMiddle).substr(19), false},
    };
    for (const Case& c : cases) EXPECT_EQ(parseRootDocument(c.text).has_value(), c.taken) << c.what;
}

// Reads a document whose root key is in upper case, then checks the rebuilt message against a
// lowercase text without signatures. A signature therefore covers the normalised message and not
// the bytes of the file.
TEST(RootDocument, ReadsWhatItWritesAndSignsTheRebuiltMessage) {
    const auto read = parseRootDocument(rootText(
        "root-threshold 1\nroot-key " + std::string(64, 'A') +
        "\nrelease-threshold 1\nrelease-key " + kKey + "\ntimestamp-key " + kOtherKey + "\n"));
    // Stops here on a refused document, since the lines below dereference the result.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->root.version, 2);
    // 2030-01-01T00:00:00Z in seconds since 1970.
    EXPECT_EQ(read->root.expires, 1893456000);
    EXPECT_EQ(read->root.timestampKey->front(), 0xbb);
    // The message is written in lower case whatever the file had.
    EXPECT_EQ(rootMessage(read->root),
              rootText(kRootMiddle.substr(0, kRootMiddle.size() - 65) + kOtherKey + "\n", ""));
    // Comparing the two formatted texts covers every field that gets written, without needing an
    // equality operator on the document type.
    const auto again = parseRootDocument(formatRootDocument(*read));
    ASSERT_TRUE(again);
    EXPECT_EQ(formatRootDocument(*again), formatRootDocument(*read));
    EXPECT_EQ(rootDocumentName(12), "root.12.txt");
}

// Builds a timestamp document around the given list lines. Its own sequence is 7, while the lists
// use 3, so a mix-up of the two would show.
std::string timestampText(const std::string& lists, const std::string& signature = kSignature) {
    return "LoginLoader timestamp v1\nsequence 7\nexpires 2030-01-01T00:00:00Z\n" + lists +
           signature;
}

// A list line holds the name, sequence, length and digest. Both lists are required, with
// updates.txt first.
const std::string kLists =
    "list updates.txt 3 118 " + kKey + "\nlist loginFiles.txt 3 2048 " + kOtherKey + "\n";

TEST(TimestampDocument, RefusesEverythingButTheExactForm) {
    struct Case {
        const char* what;
        std::string text;
        bool taken;
    };
    // The line end after the signature may be missing, but that is the only freedom tested here.
    // Swapped lists are refused although both are present, and so is 0118, although its value
    // would be the same 118. There must be exactly one signature line.
    const std::vector<Case> cases = {
        {"plain", timestampText(kLists), true},
        {"no final line end", timestampText(kLists).substr(0, timestampText(kLists).size() - 1),
         true},
        {"lists swapped",
         timestampText("list loginFiles.txt 3 2048 " + kOtherKey + "\nlist updates.txt 3 118 " +
                       kKey + "\n"),
         false},
        {"one list", timestampText("list updates.txt 3 118 " + kKey + "\n"), false},
        {"a length with a leading zero",
         timestampText("list updates.txt 3 0118 " + kKey + "\nlist loginFiles.txt 3 2048 " +
                       kOtherKey + "\n"),
         false},
        {"a negative sequence",
         timestampText("list updates.txt -3 118 " + kKey + "\nlist loginFiles.txt 3 2048 " +
                       kOtherKey + "\n"),
         false},
        {"a short digest",
         timestampText("list updates.txt 3 118 " + kKey.substr(1) +
                       "\nlist loginFiles.txt 3 2048 " + kOtherKey + "\n"),
         false},
        {"another list's name",
         timestampText("list updates.dat 3 118 " + kKey + "\nlist loginFiles.txt 3 2048 " +
                       kOtherKey + "\n"),
         false},
        {"no expiry", "LoginLoader timestamp v1\nsequence 7\n" + kLists + kSignature, false},
        {"no signature", timestampText(kLists, ""), false},
        {"two signatures", timestampText(kLists, kSignature + kSignature), false},
    };
    for (const Case& c : cases) EXPECT_EQ(parseTimestamp(c.text).has_value(), c.taken) << c.what;
}

// The input is already in the written form, so formatting the parsed document has to give back the
// same text, signature included.
TEST(TimestampDocument, ReadsWhatItWrites) {
    const auto read = parseTimestamp(timestampText(kLists));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sequence, 7);
    EXPECT_EQ(read->fileList.length, 2048);
    EXPECT_EQ(read->updateList.sequence, 3);
    EXPECT_EQ(formatTimestamp(*read), timestampText(kLists));
    // Compares addresses: the result points into the document passed in, so it must not be used
    // after that document is gone. A name that is neither list gives null.
    EXPECT_EQ(timestampEntryFor(*read, "loginFiles.txt"), &read->fileList);
    EXPECT_EQ(timestampEntryFor(*read, "updates.dat"), nullptr);
}

}  // namespace

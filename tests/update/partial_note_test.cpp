/*
 * Checks the small text note kept beside a partial download, which lets a later run continue the
 * body instead of fetching it again. The text format comes first: one sample note and its exact
 * text are compared in both directions, then damaged variants must be refused. The later tests
 * work on disk in a TempFolder: notePartialBody writes, keeps or removes the note,
 * resumableValidator decides from it whether the partial file may be continued, and
 * dropPartialFile clears both. The sample note is the common starting point, and a test changes
 * only the field it is about.
 */
#include "update/partial_note.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/temp_folder.h"
#include "transfer/game_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempFolder;

const std::string kMd5 = "0123456789abcdef0123456789abcdef";

// Must agree field for field with kSampleText below, so change the two together. The length also
// has to stay at or above kNotedBodyMinimum, because the disk tests expect notePartialBody to
// write a note for this sample.
PartialNote sample() { return PartialNote{"data/big%20one.pak", "\"5-abc\"", kMd5, 1048576}; }

const std::string kSampleText =
    "LLPART 1\n"
    "address=data/big%20one.pak\n"
    "validator=\"5-abc\"\n"
    "md5=0123456789abcdef0123456789abcdef\n"
    "len=1048576\n";

TEST(PartialNote, IsWrittenInItsExactFormatAndReadBack) {
    EXPECT_EQ(encodePartialNote(sample()), kSampleText);
    EXPECT_EQ(decodePartialNote(kSampleText), sample());
    // Nothing stated about the body (the installer), a date for a validator.
    const PartialNote installer{"vorlInstall.exe", "Tue, 01 Dec 2026 10:00:00 GMT", "", 0};
    EXPECT_EQ(decodePartialNote(encodePartialNote(installer)), installer);
}

TEST(PartialNote, AnythingButAWholeNoteOfThisFormatIsNoNote) {
    // Replaces the first occurrence only, so the "carriage returns" case alters just the first
    // line ending. The text searched for must occur in kSampleText: with find returning npos,
    // replace would throw std::out_of_range.
    const auto replaced = [](std::string_view from, std::string_view to) {
        std::string text = kSampleText;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each row spoils one property of a note that is otherwise valid, so a failure points to one
    // rule. The literals after \x01 and \x7f are split because "abc" are hex digits and would be
    // read as part of the escape. The NUL case passes its length, 7, since a plain literal would
    // end at the NUL.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"another version", replaced("LLPART 1", "LLPART 2")},
        {"no last newline", kSampleText.substr(0, kSampleText.size() - 1)},
        {"a line more", kSampleText + "extra=1\n"},
        {"a line missing", replaced("md5=0123456789abcdef0123456789abcdef\n", "")},
        {"lines swapped", replaced("address=data/big%20one.pak\nvalidator=\"5-abc\"",
                                   "validator=\"5-abc\"\naddress=data/big%20one.pak")},
        {"carriage returns", replaced("\n", "\r\n")},
        {"empty address", replaced("data/big%20one.pak", "")},
        {"empty validator", replaced("\"5-abc\"", "")},
        {"control byte", replaced("\"5-abc\"", "\"5\x01" "abc\"")},
        {"delete byte", replaced("\"5-abc\"", "\"5\x7f" "abc\"")},
        {"NUL byte", replaced("\"5-abc\"", std::string("\"5\0abc\"", 7))},
        {"uppercase digest", replaced(kMd5, "0123456789ABCDEF0123456789ABCDEF")},
        {"short digest", replaced(kMd5, "0123")},
        {"negative length", replaced("len=1048576", "len=-1")},
        {"leading zero", replaced("len=1048576", "len=01048576")},
        {"empty length", replaced("len=1048576", "len=")},
        {"19 digits", replaced("len=1048576", "len=1000000000000000000")},
        {"length with a space", replaced("len=1048576", "len= 1048576")},
        {"overlong", replaced("data/big%20one.pak", std::string(kPartialNoteLimit, 'a'))},
    };
    for (const auto& [what, text] : cases) EXPECT_FALSE(decodePartialNote(text)) << what;
}

TEST(PartialNote, WhatCannotBeReadBackIsNotWritten) {
    // The rows start as equal copies and are spoiled by index below, so their order here must
    // match those assignments.
    std::vector<std::pair<const char*, PartialNote>> cases = {
        {"no validator", sample()}, {"newline in the validator", sample()},
        {"no address", sample()},   {"a digest of another form", sample()},
        {"too long", sample()},
    };
    cases[0].second.validator.clear();
    // Written as it stands, this value would put a second "len=" line into the note, and the
    // line-by-line format could not be read back to the same fields.
    cases[1].second.validator = "\"a\"\nlen=1";
    cases[2].second.address.clear();
    cases[3].second.md5 = "xyz";
    cases[4].second.address = std::string(kPartialNoteLimit, 'a');
    // An empty string is how encodePartialNote reports a note it will not write.
    for (const auto& [what, note] : cases) EXPECT_EQ(encodePartialNote(note), "") << what;
}

TEST(PartialNote, LivesHiddenBesideItsPartialFile) {
    EXPECT_EQ(partialNotePath("/g/QVTR/data/map.dat.part"), "/g/QVTR/data/.map.dat.part.note");
    EXPECT_EQ(partialNotePath("C:\\g\\QVTR\\map.dat.part"), "C:\\g\\QVTR\\.map.dat.part.note");
    EXPECT_EQ(partialNotePath("map.dat.part"), ".map.dat.part.note");

    TempFolder temp;
    const std::string partial = temp.write("QVTR/data/map.dat.part", "half");
    notePartialBody(partial, sample(), "\"v\"", 0);
    ASSERT_TRUE(fs::exists(partialNotePath(partial)));
    // The note is on disk at this point, yet the listing holds the partial file alone: its leading
    // dot keeps the note from being counted among the game's files.
    EXPECT_EQ(listAllFiles(temp.file("QVTR/")), std::vector<std::string>{partial});
}

TEST(PartialNote, ABodyFromTheStartGetsAFreshNoteOrNone) {
    TempFolder temp;
    const std::string partial = temp.write("x.part", "body");
    PartialNote purpose = sample();
    // The purpose carries no validator. The one for the note comes from the third argument of
    // notePartialBody, which is what the host sent with this body.
    purpose.validator.clear();

    notePartialBody(partial, purpose, "\"one\"", 0);
    PartialNote expected = purpose;
    expected.validator = "\"one\"";
    EXPECT_EQ(readPartialNote(partial), expected);

    notePartialBody(partial, purpose, "\"two\"", 1000);  // a continued body keeps its note
    EXPECT_EQ(readPartialNote(partial), expected);

    notePartialBody(partial, purpose, "\"three\"", 0);  // the host sent a new version
    expected.validator = "\"three\"";
    EXPECT_EQ(readPartialNote(partial), expected);

    notePartialBody(partial, purpose, "", 0);  // nothing could continue this body
    EXPECT_FALSE(fs::exists(partialNotePath(partial)));

    PartialNote small = purpose;
    small.len = kNotedBodyMinimum - 1;
    // The step before left no note, so one is written first; otherwise the check after the short
    // body would pass without anything having been removed.
    notePartialBody(partial, purpose, "\"four\"", 0);
    notePartialBody(partial, small, "\"four\"", 0);
    EXPECT_FALSE(fs::exists(partialNotePath(partial))) << "a short body is fetched again instead";

    PartialNote unknown = purpose;
    unknown.len = 0;
    notePartialBody(partial, unknown, "\"five\"", 0);
    EXPECT_TRUE(readPartialNote(partial)) << "a body of unknown length may be long";
    EXPECT_TRUE(fs::exists(partial));
}

TEST(PartialNote, OnlyAPartialFileNotedForTheSameBodyIsContinued) {
    // There is no validator to give here, since the caller does not know it yet. The match
    // therefore rests on address, digest and length, and the validator is what the note supplies
    // in return.
    const PartialNote wanted = partialNoteFor("data/big%20one.pak", "0123456789ABCDEF0123456789abcdef", 1048576);
    ASSERT_TRUE(isNoteFor(sample(), wanted)) << "the manifest's digest is read in either case";
    // The defaults describe a noted partial file of 1000 bytes that is refused, so a row states
    // only what differs. A partialSize of 0 creates no file, and 0xFFFFFFFF stands for a file that
    // exists but is empty.
    struct Case {
        const char* what;
        PartialNote note;
        bool noted = true;
        std::size_t partialSize = 1000;  // 0: no partial file
        bool continued = false;
    };
    PartialNote otherMd5 = sample(), otherLen = sample(), otherAddress = sample();
    otherMd5.md5 = "ffffffffffffffffffffffffffffffff";
    otherLen.len = 1048577;
    otherAddress.address = "data/other.pak";
    const std::vector<Case> cases = {
        {"the same body", sample(), true, 1000, true},
        {"another md5", otherMd5},
        {"another len", otherLen},
        {"another address", otherAddress},
        {"no note", sample(), false},
        {"a note without a partial file", sample(), true, 0},
        {"an empty partial file", sample(), true, 0xFFFFFFFF},
        {"a partial file as long as the whole body", sample(), true, 1048576},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        const std::string partial = temp.file("big one.pak.part");
        if (c.partialSize == 0xFFFFFFFF) {
            temp.write("big one.pak.part", "");
        } else if (c.partialSize > 0) {
            temp.write("big one.pak.part", std::string(c.partialSize, 'p'));
        }
        // Written directly rather than through notePartialBody, so the disk holds exactly the note
        // of this row.
        if (c.noted) temp.write(".big one.pak.part.note", encodePartialNote(c.note));
        // The call also cleans up: when it refuses, it returns an empty string and both the
        // partial file and its note are gone. With 1000 of 1048576 bytes present and a matching
        // note it returns the noted validator and leaves both in place.
        EXPECT_EQ(resumableValidator(partial, wanted), c.continued ? "\"5-abc\"" : "") << c.what;
        EXPECT_EQ(fs::exists(partial), c.continued) << c.what;
        EXPECT_EQ(fs::exists(partialNotePath(partial)), c.continued) << c.what;
    }
}

TEST(PartialNote, DroppingAPartialFileTakesItsNoteAlong) {
    TempFolder temp;
    const std::string partial = temp.write("x.part", "body");
    temp.write(".x.part.note", kSampleText);
    EXPECT_TRUE(dropPartialFile(partial));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(partialNotePath(partial)));
    // The result tells whether a partial file was deleted, so a second call finds nothing and
    // returns false.
    EXPECT_FALSE(dropPartialFile(partial));

    temp.write(".x.part.note", kSampleText);
    EXPECT_FALSE(dropPartialFile(partial)) << "no partial file to delete";
    EXPECT_FALSE(fs::exists(partialNotePath(partial))) << "a note without its file goes all the same";
}

}  // namespace

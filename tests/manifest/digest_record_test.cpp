/*
 * Checks the digest record at three levels: its encoded bytes, the rules for names and stored
 * states, and the file kept in a game folder. sample() supplies the record that the first two
 * tests encode, one to decode it again and the other to damage it. The isTrusted test works on
 * hand-made states and times, while the last test fills a real folder, calls recordWrittenFiles
 * and loads the result back, so it also depends on the encoding.
 */
#include "manifest/digest_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempFolder;

// The entries stretch the format: a plain one, one with a non-ASCII path and extreme integers, and
// one with an empty path and default fields. An entry lists state, time taken and MD5; a state
// lists volume, file number, size, modified and changed.
DigestRecord sample() {
    DigestRecord record{"/games/QVTR/", {}};
    record.entries["bin/a.dll"] = {{1, 2, 3, {4, 5}, {6, 7}}, {8, 999'999'999}, {}};
    record.entries["资源/b.pak"] = {{UINT64_MAX, UINT64_MAX, INT64_MAX, {-1, 0}, {INT64_MIN, 1}},
                                    {INT64_MAX, 0},
                                    *digestBytes("900150983CD24FB0D6963F7D28E17F72")};
    record.entries[""] = {};
    return record;
}

TEST(DigestRecord, ReadsBackWhatItWrote) {
    const DigestRecord record = sample();
    const auto back = decodeDigestRecord(encodeDigestRecord(record));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->gameFolder, record.gameFolder);
    EXPECT_EQ(back->entries, record.entries);
    // sample() gave this digest in upper case; the text made from its bytes is lower case.
    EXPECT_EQ(digestText(back->entries.at("资源/b.pak").md5), "900150983cd24fb0d6963f7d28e17f72");
    // A record without entries must still decode to a value, since no value means refusal.
    const auto empty = decodeDigestRecord(encodeDigestRecord(DigestRecord{}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
}

// A record cut anywhere, or with any one byte changed, is no record.
TEST(DigestRecord, EveryCutAndEveryChangedByteIsRefused) {
    const std::string bytes = encodeDigestRecord(sample());
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        EXPECT_FALSE(decodeDigestRecord(bytes.substr(0, size))) << "cut to " << size;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        // XOR with a non-zero mask changes a byte whatever it held: here the lowest bit, the
        // highest bit, then all eight.
        for (const int flip : {0x01, 0x80, 0xFF}) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ flip);
            EXPECT_FALSE(decodeDigestRecord(damaged)) << "byte " << at << " ^ " << flip;
        }
    }
}

TEST(DigestRecord, DigestTexts) {
    // Exactly 32 hexadecimal digits are read: these texts have none, 31, a g as the last of 32,
    // and a blank as a 33rd character.
    EXPECT_FALSE(digestBytes(""));
    EXPECT_FALSE(digestBytes("900150983cd24fb0d6963f7d28e17f7"));
    EXPECT_FALSE(digestBytes("900150983cd24fb0d6963f7d28e17f7g"));
    EXPECT_FALSE(digestBytes("900150983cd24fb0d6963f7d28e17f72 "));
    const std::string lower = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(digestText(*digestBytes(lower)), lower);
    EXPECT_EQ(digestText(*digestBytes("0123456789ABCDEF0123456789ABCDEF")), lower);
}

TEST(DigestRecord, ItsOwnNames) {
    // Letter case, leading "./" or slashes, a final dot and a dotted suffix, as temporary files
    // carry, still give the record's own name.
    for (const char* name :
         {".loginloader-digests", "./.loginloader-digests", ".LoginLoader-Digests",
          ".loginloader-digests.Ab12Cd", "\\.loginloader-digests", ".//.loginloader-digests."}) {
        EXPECT_TRUE(isDigestRecordPath(name)) << name;
    }
    for (const char* name : {"", ".", "loginloader-digests", ".loginloader-digests2",
                             "sub/.loginloader-digests", ".loginloader-digests/x",
                             ".loginloader-digest"}) {
        EXPECT_FALSE(isDigestRecordPath(name)) << name;
    }
}

TEST(DigestRecord, ATrustedEntryHoldsThePresentStateAndWasTakenAfterItsLastChange) {
    // The last change is at 10 s 7 ns, so a digest taken at 8 ns counts. One taken at 7 ns does
    // not: the file could change again within that tick and show the same times.
    const platform::FileState state{1, 2, 3, {10, 5}, {10, 7}};
    const RecordedDigest entry{state, {10, 8}, {}};
    EXPECT_TRUE(isTrusted(entry, state));
    EXPECT_FALSE(isTrusted({state, {10, 7}, {}}, state)) << "taken in the tick of the last change";
    EXPECT_FALSE(isTrusted({{1, 2, 3, {10, 9}, {10, 7}}, {10, 8}, {}},
                           {1, 2, 3, {10, 9}, {10, 7}}))
        << "modified after it was taken";
    // Each case alters one field. The altered times move backwards, still before the digest was
    // taken, so only the comparison of states can refuse them.
    const std::pair<const char*, void (*)(platform::FileState&)> others[] = {
        {"volume", [](platform::FileState& s) { s.volume = 9; }},
        {"file number", [](platform::FileState& s) { s.index = 9; }},
        {"size", [](platform::FileState& s) { s.size = 9; }},
        {"modified, by a nanosecond", [](platform::FileState& s) { s.modified.nanoseconds = 4; }},
        {"changed", [](platform::FileState& s) { s.changed.seconds = 9; }},
        {"changed, by a nanosecond", [](platform::FileState& s) { s.changed.nanoseconds = 6; }},
    };
    for (const auto& [what, change] : others) {
        platform::FileState other = state;
        change(other);
        EXPECT_FALSE(isTrusted(entry, other)) << what;
    }
}

TEST(DigestRecord, WrittenFilesAreAddedWhileTheyHoldStill) {
    TempFolder folder;
    const std::string game = folder.path() + "/";
    const std::string kept = folder.write("kept.dat", "abc");
    const std::string changed = folder.write("changed.dat", "abc");
    const auto md5 = *digestBytes("900150983cd24fb0d6963f7d28e17f72");
    DigestRecord old{game, {}};
    old.entries["changed.dat"] = {*platform::regularFileState(changed), {1, 0}, md5};
    old.entries["other.dat"] = {{}, {1, 0}, md5};
    // The temporary stream closes at the end of this statement, so the record is complete on disk
    // before recordWrittenFiles runs.
    std::ofstream(digestRecordPath(game), std::ios::binary) << encodeDigestRecord(old);

    const std::vector<WrittenFile> written = {
        {"kept.dat", *platform::regularFileState(kept), md5},
        {"changed.dat", *platform::regularFileState(changed), md5},
        {std::string(kDigestRecordName), {}, md5},
    };
    // The state in `written` was read before this append, so the size no longer matches, and the
    // older entry for the file must go too.
    std::ofstream(changed, std::ios::app) << "d";  // after it was put in place
    ASSERT_TRUE(recordWrittenFiles(game, written));

    const DigestRecord record = loadDigestRecord(game);
    EXPECT_EQ(record.gameFolder, game);
    ASSERT_EQ(record.entries.count("kept.dat"), 1u);
    const RecordedDigest& entry = record.entries.at("kept.dat");
    EXPECT_EQ(entry.state, written[0].state);
    EXPECT_EQ(entry.md5, md5);
    EXPECT_GE(entry.taken, entry.state.changed);
    EXPECT_EQ(record.entries.count("changed.dat"), 0u) << "it changed after it was written";
    EXPECT_EQ(record.entries.count("other.dat"), 1u) << "entries of other files stay";
    // Left are kept.dat and other.dat; the record's own name, though passed in `written`, gets no
    // entry.
    EXPECT_EQ(record.entries.size(), 2u);
    EXPECT_EQ(fs::directory_iterator(folder.path()) == fs::directory_iterator(), false);
    for (const auto& item : fs::directory_iterator(folder.path())) {
        // The final dot in the pattern matches temporary names but not the record itself.
        EXPECT_EQ(item.path().filename().string().find(".loginloader-digests."), std::string::npos)
            << "a temporary file was left";
    }
}

}  // namespace

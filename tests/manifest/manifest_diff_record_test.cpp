// The comparison with its digest record: a file is read again whenever it may have changed, and
// what the comparison reports is always what digesting every file gives.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "manifest/digest_record.h"
#include "manifest/manifest_diff.h"
#include "manifest/module_manifest.h"
#include "platform/file_state.h"
#include "tests/fixtures/captured_debug_output.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/manifest/game_folder_test.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedDebugOutput;
using testing_support::makeUnopenableFile;
#if !defined(_WIN32)
using testing_support::OpenedFiles;
#endif
using testing_support::readFile;
using testing_support::waitForFileSystemTickAfter;

// The MD5 digests of "abc" and "abcdef", the contents the tests write to disk.
const std::string kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
const std::string kAbcdefMd5 = "e80b5017098950fc58aad83c8c14978e";
// Matches none of the contents written here. Planted in a record, it makes a file look changed if
// the record is believed, and has no effect if the file is read.
const std::string kBogusMd5 = "0123456789abcdef0123456789abcdef";

// What one comparison produced, in a form that can be compared as a whole. The debug lines are
// part of it, so two runs are equal only if they also logged the same texts in the same order.
struct Outcome {
    std::vector<std::string> lines;
    std::vector<std::string> changes;  // key and path
    std::int64_t totalSize = 0;

    bool operator==(const Outcome&) const = default;
};

// Lets a failed expectation print the captured debug lines instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    for (const std::string& line : outcome.lines) out << line;
    return out << "total " << outcome.totalSize;
}

class GenDiffRecord : public testing_support::GameFolderTest {
protected:
    std::string recordPath() const { return game + std::string(kDigestRecordName); }

    static Outcome compare(ModuleManifest& manifest, unsigned workers = 2) {
        CapturedDebugOutput output;
        const diff_map changes = genDiff(manifest, workers);
        Outcome outcome{output.texts(), {}, manifest.totalSize};
        for (const auto& [key, asset] : changes) outcome.changes.push_back(key + " " + asset.path);
        std::sort(outcome.changes.begin(), outcome.changes.end());
        return outcome;
    }

    // What digesting every file gives: the comparison without a record.
    Outcome fullDigest(ModuleManifest& manifest) {
        // With no record on disk no earlier digest can be reused. Callers must take the outcome
        // they want to check first, because this discards the record it was based on.
        fs::remove(recordPath());
        return compare(manifest, 1);
    }

    // The entry the record on disk holds for `path`, when it trusts the file as it is now.
    bool recordTrusts(const std::string& path) {
        // Reads the record back from disk and holds the entry against the file's present state. A
        // file without an entry, or one whose state cannot be had, gives false.
        const DigestRecord record = loadDigestRecord(game);
        const auto entry = record.entries.find(path);
        const auto state = platform::regularFileState(game + path);
        return entry != record.entries.end() && state && isTrusted(entry->second, *state);
    }

    void writeRecord(const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before a comparison reads it.
        std::ofstream(recordPath(), std::ios::binary | std::ios::trunc) << bytes;
    }

    // `assets` is the inside of the JSON object: members separated by commas, without the outer
    // braces.
    static ModuleManifest manifestOf(const std::string& assets) {
        ModuleManifest manifest;
        manifest.loadText(R"({"assets":{)" + assets + "}}");
        return manifest;
    }
};

TEST_F(GenDiffRecord, UnchangedFilesAreNotReadAgain) {
    write("same", "abc");
    write("other", "abcdef");
    write("pkg/one", "abc");
    write("pkg/two", "abd");
    // This is the last file written, so waiting past its change covers the earlier ones as well.
    // Without the wait their entries could fall in the same tick and the files would rightly be
    // read again.
    waitForFileSystemTickAfter(write("pkg/three", "abc"), home.path());
    // Three keys differ: "other" has the right length but another digest, "missing" has no file,
    // and "pkg" contains "pkg/two", whose content is "abd". "same" and "alias" share one file and
    // match.
    ModuleManifest manifest = manifestOf(
        R"("same":{"len":3,"md5":")" + kAbcMd5 + R"("},)"
        R"("alias":{"path":"same","len":3,"md5":")" + kAbcMd5 + R"("},)"
        R"("other":{"len":6,"md5":")" + kAbcMd5 + R"("},)"
        R"("missing":{"len":1,"md5":")" + kAbcMd5 + R"("},)"
        R"("pkg":{"compressed":true,"len":9,"content":{)"
        R"("a":{"path":"pkg/one","len":3,"md5":")" + kAbcMd5 + R"("},)"
        R"("b":{"path":"pkg/two","len":3,"md5":")" + kAbcMd5 + R"("},)"
        R"("c":{"path":"pkg/three","len":3,"md5":")" + kAbcMd5 + R"("}}})");

    // Reads the files and leaves the record that the later runs depend on.
    const Outcome first = compare(manifest);
    EXPECT_EQ(first.changes.size(), 3u) << first;

    const auto recordBefore = platform::regularFileState(recordPath());
    ASSERT_TRUE(recordBefore);
#if !defined(_WIN32)  // which files are opened is seen through inotify only
    // The watches start after the first comparison, whose reads are expected. A watch on a folder
    // does not reach into its subfolders, so the package folder needs its own.
    OpenedFiles openedTop(game);
    OpenedFiles openedPackage(game + "pkg");
    ASSERT_TRUE(openedTop.ok() && openedPackage.ok()) << std::strerror(errno);
#endif
    // The number of threads must change neither the result nor the order of the debug lines.
    for (const unsigned workers : {1u, 3u}) {
        EXPECT_EQ(compare(manifest, workers), first) << workers << " threads";
    }
#if !defined(_WIN32)
    std::set<std::string> opened = openedPackage.take();
    for (const std::string& name : openedTop.take()) {
        // The comparison has to open its own record in the game folder, so those names are left
        // out.
        if (!isDigestRecordPath(name)) opened.insert(name);
    }
    // The message is evaluated only when the expectation fails, so begin() is not dereferenced on
    // an empty set.
    EXPECT_TRUE(opened.empty()) << *opened.begin() << " was read again";
#endif
    // An equal state, times included, shows that the record was not written again when nothing had
    // changed.
    EXPECT_EQ(platform::regularFileState(recordPath()), recordBefore) << "nothing new to record";
}

// Every way a program can change a file behind the record's back, keeping what it can of the
// file's state: its size always, its modification time to the nanosecond where it says so.
TEST_F(GenDiffRecord, FilesChangedBehindTheRecordsBackAreReadAgain) {
    using Change = std::function<void(const std::string& path, fs::file_time_type time)>;
    // Truncates and refills the file under its name. Contents passed for "f" are six bytes long,
    // like "abcdef", so the size gives nothing away.
    const auto rewrite = [](const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    };
    struct Case {
        const char* name;
        Change change;
        // Whether the file no longer matches the manifest after the change. Where it is false the
        // comparison must still report no difference.
        bool differs = true;
    };
    // `time` is the modification time from before the change. Cases that restore it leave size and
    // modification time as the record has them, so something else must reveal the change.
    const Case cases[] = {
        {"rewritten, same size", [&](auto& path, auto) { rewrite(path, "abcdeX"); }},
        {"overwritten in place, modification time restored",
         [](auto& path, auto time) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             // Turns "abcdef" into "abZdef" without truncating the file.
             file.seekp(2);
             file.write("Z", 1);
             // Closing flushes the byte first. A write after the time was restored would set a new
             // modification time.
             file.close();
             fs::last_write_time(path, time);
         }},
        {"truncated and rewritten, modification time restored",
         [&](auto& path, auto time) {
             fs::resize_file(path, 0);
             rewrite(path, "zzzzzz");
             fs::last_write_time(path, time);
         }},
        {"replaced by rename, modification time restored",
         [&](auto& path, auto time) {
             rewrite(path + ".new", "qqqqqq");
             // Set before the rename, which carries the file's modification time along, so the new
             // file appears under the old name with the old time.
             fs::last_write_time(path + ".new", time);
             fs::rename(path + ".new", path);
         }},
        {"deleted and made anew, modification time restored",
         [&](auto& path, auto time) {
             fs::remove(path);
             rewrite(path, "rrrrrr");
             fs::last_write_time(path, time);
         }},
#if !defined(_WIN32)  // Wine makes no symbolic links, and Windows only with a privilege
        {"replaced by a link to another file like it",
         [&](auto& path, auto time) {
             // The link's target has the same size and modification time as the file it replaces,
             // but other content.
             rewrite(path + ".other", "ssssss");
             fs::last_write_time(path + ".other", time);
             fs::remove(path);
             fs::create_symlink(path + ".other", path);
         }},
#endif
        {"a folder put in its place",
         [](auto& path, auto) {
             fs::remove(path);
             fs::create_directory(path);
         }},
        {"removed", [](auto& path, auto) { fs::remove(path); }},
        {"permissions changed, content kept",
         [](auto& path, auto) { fs::permissions(path, fs::perms::owner_read); },
         false},
        // Last: on Windows the file stays held open, and so undeletable, until the test ends.
        {"a file that cannot be opened put in its place",
         [](auto& path, auto) {
             fs::remove(path);
             makeUnopenableFile(path);
         }},
    };
    ModuleManifest manifest =
        manifestOf(R"("f":{"len":6,"timestamp":5,"md5":")" + kAbcdefMd5 + R"("})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;  // Windows deletes no read-only file
        // An earlier case may have left "f" read-only. The error is ignored also because "f" does
        // not exist in the first round or after the case that removes it.
        fs::permissions(game + "f", fs::perms::owner_write, fs::perm_options::add, ignored);
        // Takes the record and leftovers such as "f.other" along, so that no case sees the state
        // of the one before.
        fs::remove_all(game);
        fs::create_directories(game);
        const std::string path = write("f", "abcdef");
        waitForFileSystemTickAfter(path, home.path());
        EXPECT_TRUE(compare(manifest).changes.empty());
        // The change must meet a record that would be used. Otherwise the file would be read
        // anyway and the case would pass without proving anything.
        ASSERT_TRUE(recordTrusts("f")) << "the record would not have been used";

        // The modification time is read as an argument, before the change is made.
        c.change(path, fs::last_write_time(path));
        const Outcome afterChange = compare(manifest);
        EXPECT_EQ(afterChange.changes.size(), c.differs ? 1u : 0u) << afterChange;
        // Beyond the count, log, paths and total size must equal those of a run without a record.
        EXPECT_EQ(afterChange, fullDigest(manifest));
    }
}

// A file changed in the same tick of the file system's clock as its entry was taken may change
// again within that tick, unseen: only an entry taken after the file's last change stands for it.
TEST_F(GenDiffRecord, AnEntryIsTrustedOnlyWhenTakenAfterTheFilesLastChange) {
    const std::string path = write("f", "abc");
    const platform::FileState state = *platform::regularFileState(path);
    ModuleManifest manifest = manifestOf(R"("f":{"len":3,"md5":")" + kAbcMd5 + R"("})");
    // Carries full seconds over: 999999999 ns plus 1 gives the next second and 0 ns. It takes
    // offsets of zero or more, as a negative remainder would not fit the unsigned field, so the
    // earlier time below is put together by hand.
    const auto later = [](platform::FileTime t, std::int64_t nanoseconds) {
        std::int64_t total = t.nanoseconds + nanoseconds;
        return platform::FileTime{t.seconds + total / 1'000'000'000,
                                  static_cast<std::uint32_t>(total % 1'000'000'000)};
    };
    struct Case {
        const char* name;
        platform::FileTime taken;
        bool trusted;
    };
    const Case cases[] = {
        {"a nanosecond after the last change", later(state.changed, 1), true},
        {"a second after", later(state.changed, 1'000'000'000), true},
        {"at the last change", state.changed, false},
        {"before it", platform::FileTime{state.changed.seconds - 1, state.changed.nanoseconds},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DigestRecord record{game, {}};
        // The state is exactly the file's present one, so the time at which the entry was taken
        // alone decides whether it is believed.
        record.entries["f"] = {state, c.taken, *digestBytes(kBogusMd5)};
        // Written anew for each case, because the comparison before it may have replaced the
        // record.
        writeRecord(encodeDigestRecord(record));
        const Outcome outcome = compare(manifest);
        // A trusted entry is believed: its (wrong) digest shows that the file was not read.
        EXPECT_EQ(outcome.changes.size(), c.trusted ? 1u : 0u) << outcome;
        if (c.trusted) {
            // The logged digest is the planted one, so it came from the record and not from the
            // file.
            EXPECT_NE(outcome.lines.at(0).find("md5: " + kBogusMd5), std::string::npos);
        }
    }
}

TEST_F(GenDiffRecord, ADamagedOrForeignRecordIsIgnoredAndMadeAnew) {
    const std::string path = write("f", "abc");
    waitForFileSystemTickAfter(path, home.path());
    const platform::FileState state = *platform::regularFileState(path);
    ModuleManifest manifest = manifestOf(R"("f":{"len":3,"md5":")" + kAbcMd5 + R"("})");
    // An entry that would be trusted, with a wrong digest that shows when it is.
    const auto recordWith = [&](const std::string& folder) {
        DigestRecord record{folder, {}};
        // One second on with zero nanoseconds is later than the last change whatever its
        // nanoseconds are.
        record.entries["f"] = {state, platform::FileTime{state.changed.seconds + 1, 0},
                               *digestBytes(kBogusMd5)};
        return encodeDigestRecord(record);
    };
    const std::string valid = recordWith(game);
    // Replaces the last four bytes by the CRC-32 of what precedes them, lowest byte first:
    // 0x11223344 is stored as 44 33 22 11. With a matching checksum, an altered record has to be
    // refused for the alteration itself.
    const auto withChecksum = [](std::string bytes) {
        bytes.resize(bytes.size() - 4);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                static_cast<uInt>(bytes.size()));
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((crc >> (8 * i)) & 0xFF);
        return bytes;
    };
    const auto patched = [&](std::size_t at, char byte) {
        std::string bytes = valid;
        bytes[at] = byte;
        return withChecksum(bytes);
    };
    // Counted from the end of a record with one entry: 4 bytes of checksum, 16 of digest and three
    // times of 12 bytes each, then 8 bytes into the first time, past its seconds. This is 48 bytes
    // before the end. Setting the highest of the four bytes there to 0x7f gives at least
    // 2130706432, more than the 999999999 a second can hold.
    const std::size_t nanosecondsOfModified = valid.size() - 4 - 16 - 3 * 12 + 8;
    struct Case {
        const char* name;
        std::string bytes;
        bool used = false;
    };
    // Each refused record fails for a reason of its own. In the case with more after its end,
    // "crc." merely fills the four bytes that withChecksum replaces, so the surplus "more" is
    // covered by a correct checksum.
    const Case cases[] = {
        {"intact", valid, true},
        {"of another game folder", recordWith(home.path() + "/elsewhere/QVTR/")},
        {"of another version", patched(8, 2)},
        {"of another format", patched(0, 'X')},
        {"with a byte changed", [&] {
             std::string bytes = valid;
             // Falls within the digest, and the checksum is deliberately left as it was, so the
             // checksum has to reveal the change.
             bytes[bytes.size() - 10] ^= 1;
             return bytes;
         }()},
        {"cut short", valid.substr(0, valid.size() - 7)},
        {"with more after its end",
         withChecksum(valid.substr(0, valid.size() - 4) + "more" + "crc.")},
        {"with nanoseconds out of range", patched(nanosecondsOfModified + 3, '\x7f')},
        {"empty", ""},
        {"text", "f abc " + kBogusMd5 + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRecord(c.bytes);
        const Outcome outcome = compare(manifest);
        // A used record reports "f" as changed through its wrong digest. An ignored one leads to
        // reading the file, which matches the manifest.
        EXPECT_EQ(outcome.changes.size(), c.used ? 1u : 0u) << outcome;
        // The intact record was believed and still holds the wrong digest, so the checks of a
        // remade one do not apply.
        if (c.used) continue;
        // Made anew from what was read.
        const auto remade = decodeDigestRecord(readFile(recordPath()));
        ASSERT_TRUE(remade);
        EXPECT_EQ(remade->gameFolder, game);
        ASSERT_EQ(remade->entries.count("f"), 1u);
        EXPECT_EQ(digestText(remade->entries.at("f").md5), kAbcMd5);
    }

    // Where the record cannot be written, the comparison still reads what it must.
    fs::remove(recordPath());
    // A folder under the record's name can be neither read nor written as a file, and it must
    // still be there after the comparison.
    fs::create_directory(recordPath());
    EXPECT_TRUE(compare(manifest).changes.empty());
    EXPECT_TRUE(fs::is_directory(recordPath()));
}

TEST_F(GenDiffRecord, TheRecordIsNoGameFile) {
    write(std::string(kDigestRecordName), "abc");
    write("sub/" + std::string(kDigestRecordName), "abc");
    // Each entry would differ if it were compared: the files written hold three bytes, not one,
    // and the second path has no file. The second also varies the name by a leading "./", capitals
    // and a suffix, and must still be recognised as the record's. In a subfolder the name is an
    // ordinary one, so "s" alone is reported.
    ModuleManifest manifest = manifestOf(
        R"("r":{"path":".loginloader-digests","len":1},)"
        R"("t":{"path":"./.LOGINLOADER-DIGESTS.a1B2c3","len":1},)"
        R"("s":{"path":"sub/.loginloader-digests","len":1})");
    const Outcome outcome = compare(manifest, 1);
    EXPECT_EQ(outcome.changes, std::vector<std::string>{"s sub/.loginloader-digests"});
    // Joined into one text so that the search does not depend on which debug line holds the
    // message.
    std::string all;
    for (const std::string& line : outcome.lines) all += line;
    EXPECT_NE(all.find("skipped path: .loginloader-digests\n"), std::string::npos) << all;
    EXPECT_NE(all.find("skipped path: ./.LOGINLOADER-DIGESTS.a1B2c3\n"), std::string::npos) << all;
}

}  // namespace

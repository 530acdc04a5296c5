#include "update/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/fixtures/temp_folder.h"
#include "transfer/game_folder.h"
#include "update/partial_note.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

std::set<std::string> filesBelow(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) names.insert(fs::relative(item.path(), folder).generic_string());
    }
    return names;
}

Asset asset(const std::string& path) {
    Asset a;
    a.path = path;
    return a;
}

TEST(Leftovers, OnlyTheTemporaryFilesOfListedGameFilesGo) {
    TempFolder temp;
    const std::string game = temp.path() + "/QVTR/";
    const std::set<std::string> removed = {
        "data/map.dat.part",          // a body cut short
        "data/win.dat.part",          // listed with a backslash
        "res/sound.zip.part",         // a package's archive, unpacked but not yet deleted
        "res/sound/fx1.ogg.unpack",   // a member waiting for its rename
        "data/notes.part.part",       // the partial body of a file named like a partial body
        "data/map.dat.patch.part",    // a patch of it cut short
        "data/map.dat.packed.part",   // a packed copy of it cut short
    };
    const std::set<std::string> kept = {
        "data/map.dat", "data/notes.part",       // game files, one with a name like a temporary file's
        "data/unlisted.dat.part",                // no file of that name is listed: not ours to judge
        "data/unlisted.dat.patch.part",
        "res/other.ogg.unpack",                  // not a member of any package
        "data/map.dat.part.old",                 // another name altogether
    };
    for (const std::string& name : removed) temp.write("QVTR/" + name, "left");
    for (const std::string& name : kept) temp.write("QVTR/" + name, "kept");

    std::unordered_map<std::string, Asset> assets = {{"data/map.dat", asset("data/map.dat")},
                                                     {"w", asset("data\\win.dat")},
                                                     {"data/notes.part", asset("data/notes.part")}};
    Asset package = asset("res/sound.zip");
    package.compressed = true;
    package.content["res/sound/fx1.ogg"] = ContentFile{5, "", 0, "res/sound/fx1.ogg"};
    assets["res/sound.zip"] = package;

    const std::vector<std::string> candidates = leftoverCandidates(game, listAllFiles(game));
    EXPECT_EQ(removeLeftovers(game, candidates, assets), static_cast<int>(removed.size()));
    EXPECT_EQ(filesBelow(game), kept);
}

TEST(Leftovers, AnInstallationLosesOnlyTheInstallersPartialFiles) {
    TempFolder temp;
    const std::string game = temp.path() + "/QVTR/";
    for (const char* name : {"vorlInstall.exe.part", "vorlInstall.exe.sig.part", "other.dat.part", "updates.dat"}) {
        temp.write(std::string("QVTR/") + name, "x");
    }
    EXPECT_EQ(removeInstallerLeftovers(game, leftoverCandidates(game, listAllFiles(game))), 2);
    EXPECT_EQ(filesBelow(game), (std::set<std::string>{"other.dat.part", "updates.dat"}));
}

// A partial body stays only for an entry that this run fetches and that its note is for; every
// other one goes with its note, and a note of a file the list does not name stays untouched.
TEST(Leftovers, APartialBodyNotedForWhatThisRunFetchesStays) {
    TempFolder temp;
    const std::string game = temp.path() + "/QVTR/";
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    const auto noted = [&](const std::string& name, const PartialNote& note) {
        temp.write("QVTR/" + name, "half");
        temp.write("QVTR/" + partialNotePath(name), encodePartialNote(note));
    };
    PartialNote same{"data/map.dat", "\"v\"", md5, 1 << 20};
    noted("data/map.dat.part", same);                             // continued
    noted("data/new.dat.part", {"data/new.dat", "\"v\"", md5, 1 << 20});  // another md5 now
    noted("data/done.dat.part", {"data/done.dat", "\"v\"", md5, 1 << 20});  // no longer fetched
    temp.write("QVTR/data/bare.dat.part", "half");                // no note
    noted("data/unlisted.dat.part", {"data/unlisted.dat", "\"v\"", md5, 1 << 20});

    std::unordered_map<std::string, Asset> assets;
    for (const char* path : {"data/map.dat", "data/new.dat", "data/done.dat", "data/bare.dat"}) assets[path] = asset(path);
    const std::vector<DownloadEntry> toFetch = {
        {"data/map.dat", DownloadState::Pending, 1 << 20, md5},
        {"data/new.dat", DownloadState::Pending, 1 << 20, "ffffffffffffffffffffffffffffffff"},
        {"data/bare.dat", DownloadState::Pending, 1 << 20, md5},
    };
    EXPECT_EQ(removeLeftovers(game, leftoverCandidates(game, listAllFiles(game)), assets, toFetch), 3);
    EXPECT_EQ(filesBelow(game), (std::set<std::string>{"data/map.dat.part", "data/.map.dat.part.note",
                                                       "data/unlisted.dat.part", "data/.unlisted.dat.part.note"}));
    EXPECT_EQ(readPartialNote(game + "data/map.dat.part"), same);
}

TEST(Leftovers, AnInstallationContinuesTheInstallerItsNoteIsFor) {
    for (const std::string address : {"vorlInstall.exe", "other.exe"}) {
        TempFolder temp;
        const std::string game = temp.path() + "/QVTR/";
        temp.write("QVTR/vorlInstall.exe.part", "half");
        temp.write("QVTR/.vorlInstall.exe.part.note", encodePartialNote({address, "\"v\"", "", 0}));
        temp.write("QVTR/vorlInstall.exe.sig.part", "x");
        const bool continued = address == "vorlInstall.exe";
        EXPECT_EQ(removeInstallerLeftovers(game, leftoverCandidates(game, listAllFiles(game))), continued ? 1 : 2);
        const std::set<std::string> expected =
            continued ? std::set<std::string>{"vorlInstall.exe.part", ".vorlInstall.exe.part.note"} : std::set<std::string>{};
        EXPECT_EQ(filesBelow(game), expected) << address;
    }
}

}  // namespace

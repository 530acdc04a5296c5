#include "update/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/fixtures/temp_folder.h"
#include "transfer/game_folder.h"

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

}  // namespace

#include "manifest/manifest_diff.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "manifest/module_manifest.h"
#include "tests/fixtures/captured_debug_output.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/manifest/game_folder_test.h"

// The tables of cases name only the fields that differ from their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedDebugOutput;
using testing_support::makeUnopenableFile;

// The MD5 digest of the three bytes abc, in the lowercase form that localFileMd5 returns; it goes
// with a len of 3.
const std::string kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
// The MD5 digest of no bytes, which an existing but empty file has; a missing file gives an empty
// string instead.
const std::string kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// The seconds count from the Unix epoch. file_clock may use another epoch, so the value goes
// through from_sys and is not taken as a raw count. A failure throws, as no error_code is passed.
void setModificationTime(const std::string& path, std::int64_t seconds) {
    using namespace std::chrono;
    fs::last_write_time(path, file_clock::from_sys(sys_seconds{std::chrono::seconds{seconds}}));
}

class GenDiff : public testing_support::GameFolderTest {
protected:
    // The argument is the inside of the assets object, without its braces: "a":{"len":3} becomes
    // {"assets":{"a":{"len":3}}}.
    static ModuleManifest manifestOf(const std::string& assets) {
        ModuleManifest manifest;
        manifest.loadText(R"({"assets":{)" + assets + "}}");
        return manifest;
    }
};

TEST_F(GenDiff, ExactLinesForOneChangedFile) {
    setModificationTime(write("bin/a.dll", "abc"), 1700000000);
    ModuleManifest manifest = manifestOf(
        R"("a":{"path":"bin/a.dll","len":3,"timestamp":1600000000,"md5":"0123456789abcdef0123456789abcdef"})");
    CapturedDebugOutput output;
    const diff_map changes = genDiff(manifest);
    EXPECT_EQ(output.texts(), (std::vector<std::string>{
        "ModuleManifest::genDiff path: bin/a.dll md5: " + kAbcMd5 +
            " bit.second.md5: 0123456789abcdef0123456789abcdef\n",
        "ModuleManifest::genDiff path: bin/a.dll len: 3 bit.second.len: 3\n",
        "ModuleManifest::genDiff path: bin/a.dll fTime: 1700000060 valueA.timestamp: 1600000000\n\n",
        "ModuleManifest::genDiff diff_map\n",
        "ModuleManifest::genDiff a\n",
    }));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.at("a").path, "bin/a.dll");
    EXPECT_EQ(manifest.totalSize, 3);
}

TEST_F(GenDiff, SingleFiles) {
    enum Local { Missing, File, Folder, Unopenable };
    struct Case {
        const char* name;
        Local local;
        std::string content;  // for File
        std::string asset;    // the asset object for key and path "f"
        bool entered;
        std::string localMd5;  // as line 1 shows it
        std::int64_t localSize = 0;
    };
    const Case cases[] = {
        {"match, other time", File, "abc", R"({"md5":")" + kAbcMd5 + R"(","len":3,"timestamp":1})", false},
        {"empty file", File, "", R"({"md5":")" + kEmptyMd5 + R"(","len":0})", false},
        {"size only", File, "abc", R"({"md5":")" + kAbcMd5 + R"(","len":4})", true, kAbcMd5, 3},
        {"digest only", File, "abc", R"({"md5":")" + kEmptyMd5 + R"(","len":3})", true, kAbcMd5, 3},
        {"uppercase digest", File, "abc", R"({"md5":"900150983CD24FB0D6963F7D28E17F72","len":3})", true,
         kAbcMd5, 3},
        {"no md5, no len, file there", File, "abc", R"({})", true, kAbcMd5, 3},
        {"missing", Missing, "", R"({"md5":")" + kAbcMd5 + R"(","len":3})", true, "", 0},
        {"missing, no md5, no len", Missing, "", R"({})", false},
        {"folder", Folder, "", R"({"md5":")" + kAbcMd5 + R"(","len":3})", true, "", 0},
        {"unopenable", Unopenable, "", R"({"md5":")" + kAbcMd5 + R"(","len":3})", true, "", -1},
        {"unopenable, len -1", Unopenable, "", R"({"len":-1})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code held;  // Windows: an unopenable file stays until its folder goes
        fs::remove_all(game + "f", held);
        if (c.local == File) write("f", c.content);
        if (c.local == Folder) fs::create_directory(game + "f");
        if (c.local == Unopenable) makeUnopenableFile(game + "f");
        ModuleManifest manifest = manifestOf(R"("f":)" + c.asset);
        CapturedDebugOutput output;
        const diff_map changes = genDiff(manifest);
        const auto lines = output.texts();
        if (!c.entered) {
            EXPECT_TRUE(changes.empty());
            EXPECT_EQ(lines, std::vector<std::string>{"ModuleManifest::genDiff diff_map\n"});
            EXPECT_EQ(manifest.totalSize, 0);
            continue;
        }
        const Asset& expected = manifest.assets.at("f");
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes.at("f").md5, expected.md5);
        EXPECT_EQ(manifest.totalSize, expected.len);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0], "ModuleManifest::genDiff path: f md5: " + c.localMd5 +
                                " bit.second.md5: " + expected.md5 + "\n");
        EXPECT_EQ(lines[1], "ModuleManifest::genDiff path: f len: " + std::to_string(c.localSize) +
                                " bit.second.len: " + std::to_string(expected.len) + "\n");
        if (c.local == Missing) {
            EXPECT_EQ(lines[2], "ModuleManifest::genDiff path: f fTime: 60 valueA.timestamp: 0\n\n");
        }
        EXPECT_EQ(lines[4], "ModuleManifest::genDiff f\n");
    }
}

TEST_F(GenDiff, PackageStopsAtItsFirstDifferingFile) {
    ModuleManifest manifest = manifestOf(R"("pkg":{"compressed":true,"len":500,"path":"pkg.zip",
        "md5":"ffffffffffffffffffffffffffffffff","content":{
        "one":{"path":"res/one","md5":")" + kAbcMd5 + R"(","len":3,"timestamp":11},
        "two":{"path":"res/two","md5":")" + kAbcMd5 + R"(","len":3,"timestamp":22},
        "three":{"path":"res/three","md5":")" + kAbcMd5 + R"(","len":3,"timestamp":33}}})");
    // The content map's own order decides which file is "second": the first one in it matches on
    // disk, the other two are missing, and only the second may be examined and logged.
    std::vector<const ContentFile*> order;
    for (const auto& entry : manifest.assets.at("pkg").content) order.push_back(&entry.second);
    ASSERT_EQ(order.size(), 3u);
    write(order[0]->path, "abc");

    CapturedDebugOutput output;
    const diff_map changes = genDiff(manifest);
    const std::string second = order[1]->path;
    EXPECT_EQ(output.texts(), (std::vector<std::string>{
        "ModuleManifest::genDiff path: " + second + " md5:  bit.second.md5: " + kAbcMd5 + "\n",
        "ModuleManifest::genDiff path: " + second + " len: 0 bit.second.len: 3\n",
        "ModuleManifest::genDiff path: " + second + " fTime: 60 bit.second.timestamp: " +
            std::to_string(order[1]->timestamp) + "\n\n",
        "ModuleManifest::genDiff diff_map\n",
        "ModuleManifest::genDiff pkg\n",
    }));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.at("pkg").content.size(), 3u);
    EXPECT_EQ(changes.at("pkg").path, "pkg.zip");
    EXPECT_EQ(manifest.totalSize, 500);

    // Once every content file matches, the package matches, though the package file itself is
    // absent and its own md5 and len fit nothing.
    for (const ContentFile* file : order) write(file->path, "abc");
    EXPECT_TRUE(genDiff(manifest).empty());
    EXPECT_EQ(manifest.totalSize, 0);
}

TEST_F(GenDiff, PackageWithoutContentNeverDiffers) {
    ModuleManifest manifest = manifestOf(
        R"("pkg":{"compressed":true,"len":7,"md5":")" + kAbcMd5 + R"(","content":{}},
           "pkg2":{"compressed":true,"len":7,"content":{"x":[]}})");
    CapturedDebugOutput output;
    EXPECT_TRUE(genDiff(manifest).empty());
    EXPECT_EQ(manifest.totalSize, 0);
}

TEST_F(GenDiff, TwoAssetsWithOnePathAreBothCompared) {
    write("shared.dll", "abc");
    ModuleManifest manifest = manifestOf(
        R"("k1":{"path":"shared.dll","len":10,"md5":"x"},"k2":{"path":"shared.dll","len":20},
           "k3":{"path":"shared.dll","len":3,"md5":")" + kAbcMd5 + R"("})");
    CapturedDebugOutput output;
    const diff_map changes = genDiff(manifest);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.count("k1") + changes.count("k2"), 2u);
    EXPECT_EQ(manifest.totalSize, 30);
    const std::string all = output.all();
    EXPECT_NE(all.find("ModuleManifest::genDiff diff_map\n"), std::string::npos);
    EXPECT_NE(all.find("ModuleManifest::genDiff k1\n"), std::string::npos);
    EXPECT_NE(all.find("ModuleManifest::genDiff k2\n"), std::string::npos);
    EXPECT_EQ(all.find("ModuleManifest::genDiff k3\n"), std::string::npos);
}

// The manifest comes from outside: a path that leads out of the game folder is never read (it
// could name a device that never ends) and never counts as a difference.
TEST_F(GenDiff, PathsLeadingOutOfTheGameFolderAreNotRead) {
    home.write("outside.dll", "abc");
    ModuleManifest manifest = manifestOf(
        R"("a":{"path":"../../outside.dll","len":1},"b":{"path":"/dev/zero","len":1},
           "pkg":{"compressed":true,"len":9,"content":{"c":{"path":"x/../../y","len":1}}})");
    CapturedDebugOutput output;
    EXPECT_TRUE(genDiff(manifest).empty());
    EXPECT_EQ(manifest.totalSize, 0);
    const std::string all = output.all();
    for (const char* path : {"../../outside.dll", "/dev/zero", "x/../../y"}) {
        EXPECT_NE(all.find("ModuleManifest::genDiff skipped path: " + std::string(path) + "\n"),
                  std::string::npos)
            << path;
    }
    EXPECT_EQ(all.find("md5:"), std::string::npos);
}

// Names Windows reads as another file, or as none, are refused on every platform with the reason
// in a line: never read, never a difference. Of two names for one file in another letter case the
// later in the manifest is refused (whatever the keys' order), in a package's content too; the
// same spelling twice is one file, not a twin.
TEST_F(GenDiff, NamesWindowsReadDifferentlyAreRefusedWithTheReason) {
    write("nul.txt", "abc");
    ModuleManifest manifest = manifestOf(
        R"("z":{"path":"Data/B.txt","len":3,"md5":")" + kAbcMd5 + R"("},
           "a":{"path":"data/b.TXT","len":3,"md5":")" + kEmptyMd5 + R"("},
           "again":{"path":"Data\\B.txt","len":3,"md5":")" + kAbcMd5 + R"("},
           "dev":{"path":"nul.txt","len":1},"stream":{"path":"x.txt:s","len":1},
           "dot":{"path":"dir./x","len":1},"blank":{"path":"y ","len":1},
           "pkg":{"compressed":true,"len":9,"content":{
              "c1":{"path":"res/Ä.png","len":1},"c2":{"path":"RES/ä.png","len":1}}})");
    CapturedDebugOutput output;
    const diff_map changes = genDiff(manifest);
    const std::string all = output.all();
    const std::pair<const char*, const char*> refused[] = {
        {"data/b.TXT", "the same file as Data/B.txt where letter case does not count"},
        {"RES/ä.png", "the same file as res/Ä.png where letter case does not count"},
        {"nul.txt", "device"}, {"x.txt:s", "\":\""}, {"dir./x", "ends in"}, {"y ", "ends in"},
    };
    for (const auto& [path, reason] : refused) {
        const std::string line = "ModuleManifest::genDiff refused path: " + std::string(path) + ": ";
        const std::size_t at = all.find(line);
        ASSERT_NE(at, std::string::npos) << path << " in:\n" << all;
        EXPECT_NE(all.substr(at, all.find('\n', at) - at).find(reason), std::string::npos) << path;
        EXPECT_EQ(all.find("path: " + std::string(path) + " md5:"), std::string::npos) << path;
    }
    // What is left differs as usual: both spellings of B.txt are missing, and so is the package.
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes.count("z") + changes.count("again") + changes.count("pkg"), 3u);
    EXPECT_EQ(all.find("refused path: Data"), std::string::npos);
    EXPECT_EQ(all.find("refused path: res/"), std::string::npos);
}

TEST_F(GenDiff, EmptyManifestAndRecomputation) {
    ModuleManifest unloaded(game + "loginFiles.dat");  // no such file
    CapturedDebugOutput output;
    EXPECT_TRUE(genDiff(unloaded).empty());
    EXPECT_EQ(unloaded.totalSize, 0);
    EXPECT_EQ(output.texts(), std::vector<std::string>{"ModuleManifest::genDiff diff_map\n"});

    // Each call starts from nothing and overwrites totalSize.
    ModuleManifest manifest = manifestOf(R"("a":{"len":3,"md5":")" + kAbcMd5 + R"("})");
    EXPECT_EQ(genDiff(manifest).size(), 1u);
    EXPECT_EQ(manifest.totalSize, 3);
    write("a", "abc");
    write("not-in-manifest", "x");
    EXPECT_TRUE(genDiff(manifest).empty());
    EXPECT_EQ(manifest.totalSize, 0);
}

// Lengths come from outside; their sum must not overflow.
TEST_F(GenDiff, TotalSizeStopsAtTheEndsOfItsRange) {
    ModuleManifest huge = manifestOf(
        R"("a":{"len":9223372036854775807},"b":{"len":9223372036854775807},"c":{"len":5})");
    CapturedDebugOutput output;
    genDiff(huge);
    EXPECT_EQ(huge.totalSize, INT64_MAX);
    ModuleManifest negative = manifestOf(
        R"("a":{"len":-9223372036854775808},"b":{"len":-9223372036854775808},"c":{"len":-1})");
    genDiff(negative);
    EXPECT_EQ(negative.totalSize, INT64_MIN);
}

TEST_F(GenDiff, LocalFileProbes) {
    const std::string file = write("dir/f.bin", "abc");
    setModificationTime(file, 1234567890);
    makeUnopenableFile(game + "sock");
    EXPECT_EQ(localFileSize(file), 3);
    EXPECT_EQ(localFileMd5(file), kAbcMd5);
    EXPECT_EQ(localFileTime(file), 1234567890);
    EXPECT_EQ(localFileSize(game + "sock"), -1);
    EXPECT_EQ(localFileMd5(game + "sock"), "");
    EXPECT_GT(localFileTime(game + "sock"), 0);

#if !defined(_WIN32)
    // A pipe under a game file's name has no writer: reading it would wait for ever.
    ASSERT_EQ(::mkfifo((game + "pipe").c_str(), 0600), 0);
    EXPECT_EQ(localFileSize(game + "pipe"), -1);
    EXPECT_EQ(localFileMd5(game + "pipe"), "");
    ModuleManifest manifest = manifestOf(R"("pipe":{"len":3,"md5":")" + kAbcMd5 + R"("})");
    EXPECT_EQ(genDiff(manifest).size(), 1u) << "it is fetched, and the fetched file replaces it";
#endif
    for (const std::string& none : {game + "missing", game + "dir", std::string()}) {
        SCOPED_TRACE(none);
        EXPECT_EQ(localFileSize(none), 0);
        EXPECT_EQ(localFileMd5(none), "");
        EXPECT_EQ(localFileTime(none), 0);
    }
}

}  // namespace

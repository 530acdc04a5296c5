/*
 * Checks how a game package, a zip archive, is unpacked into a game folder against a list of sizes
 * and digests. Each test builds a real archive on disk with libzip, describes the expected members
 * separately, runs the install and then compares the folder with what it held before or should
 * hold now. Keeping the archive and the list independent lets a test make them disagree in a
 * single point. The fixture lays a second folder beside the game folder, so a write that escapes
 * shows up in a snapshot. The MD5 library has to be loaded before the digests in the lists can be
 * computed.
 */
#include "update/package_install.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/file_state.h"
#include "platform/hex.h"
#include "platform/signature_scheme.h"
#include "tests/fixtures/temp_folder.h"
#include "transfer/md5_library.h"
#include "tests/update/update_harness.h"

namespace {

namespace fs = std::filesystem;
using testing_support::md5Of;
using testing_support::readFile;
using testing_support::TempFolder;

struct Member {
    std::string name;
    std::string bytes;
    bool link = false;  // stored as a symbolic link whose target is `bytes`
};

// Writes a zip archive with exactly these members, names unchecked.
void writeArchive(const std::string& path, const std::vector<Member>& members) {
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void. A failure here ends the helper and marks the test failed, but the calling test runs
    // on.
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const Member& m : members) {
        // The last argument 0 leaves the bytes owned by the caller, and libzip reads them only in
        // zip_close. The members must therefore stay alive and unchanged until then, which the
        // reference to the caller's vector ensures.
        zip_source_t* source = zip_source_buffer(archive, m.bytes.data(), m.bytes.size(), 0);
        // Without an overwrite flag libzip refuses a second entry of exactly the same name. A case
        // that needs one file twice has to spell it in two ways, such as "res/good.txt" and
        // "res\\good.txt".
        const zip_int64_t index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << m.name;
        if (m.link) {  // Unix mode S_IFLNK | 0777 in the high half
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, 0120777u << 16);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Size and digest come from the bytes passed here, not from the archive. Passing other bytes than
// the member holds is how a test makes the list disagree with the package.
ContentFile listed(const std::string& path, const std::string& bytes) {
    return ContentFile{static_cast<std::int64_t>(bytes.size()), md5Of(bytes), 0, path};
}

std::unordered_map<std::string, ContentFile> contentOf(const std::vector<ContentFile>& files) {
    std::unordered_map<std::string, ContentFile> content;
    // The key is the path exactly as listed, backslashes included. Of two entries with an equal
    // path the first one stays.
    for (const ContentFile& file : files) content.emplace(file.path, file);
    return content;
}

// Every path below `folder`, links not followed.
std::set<std::string> tree(const std::string& folder) {
    // Folders are collected as well as files, so even an empty folder left by a refused install
    // changes the set. Contents are not compared, only names.
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // With "/" between parts on every platform.
        paths.insert(fs::relative(item.path(), folder).generic_string());
    }
    return paths;
}

class PackageInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(loadMd5Library()); }

    PackageInstall() {
        // The trailing slash matters: the tests append relative paths directly to this string. The
        // folder "outside" is its sibling, so "../outside/up.txt" taken from the game folder lands
        // there.
        game = home.path() + "/game/";
        home.write("game/res/old.txt", "old");
        home.write("outside/keep.txt", "keep");
        archive = home.file("package.zip");
    }

    TempFolder home;
    std::string game;
    std::string archive;
};

TEST_F(PackageInstall, UnpacksEveryListedMemberInPlace) {
    // The entry "res/" is a folder and appears in no list, yet the install must succeed. The
    // second file is stored with slashes and listed with backslashes, and the two must still
    // match.
    writeArchive(archive, {{"res/old.txt", "new"}, {"res/ui/deep/a.png", "image"}, {"res/", ""}});
    auto content = contentOf({listed("res/old.txt", "new"), listed("res\\ui\\deep\\a.png", "image")});
    content["res/old.txt"].md5 = "22AF645D1859CB5CA6DA0C484F1F37EA";  // either case is a digest
    std::string reason;
    std::vector<WrittenFile> written;
    ASSERT_TRUE(installPackage(game, archive, content, &reason, &written)) << reason;
    // What was checked against a digest is reported under the manifest's own path, as it lies.
    ASSERT_EQ(written.size(), 2u);
    // Sorting keeps the checks below independent of the order in which files are reported.
    // "res/old.txt" comes first because 'o' sorts before 'u'.
    std::sort(written.begin(), written.end(),
              [](const WrittenFile& a, const WrittenFile& b) { return a.path < b.path; });
    EXPECT_EQ(written[0].path, "res/old.txt");
    EXPECT_EQ(digestText(written[0].md5), md5Of("new"));
    EXPECT_EQ(written[1].path, "res\\ui\\deep\\a.png");
    EXPECT_EQ(digestText(written[1].md5), md5Of("image"));
    // The reported state must equal that of the file at its final path, read after the install has
    // ended.
    EXPECT_EQ(written[1].state, *platform::regularFileState(game + "res/ui/deep/a.png"));
    EXPECT_EQ(readFile(game + "res/old.txt"), "new");
    EXPECT_EQ(readFile(game + "res/ui/deep/a.png"), "image");
    EXPECT_EQ(tree(game), (std::set<std::string>{"res", "res/old.txt", "res/ui", "res/ui/deep",
                                                  "res/ui/deep/a.png"}))
        << "no temporary file is left";
    EXPECT_TRUE(fs::exists(archive)) << "the caller deletes the archive";
}

ContentFile withSha256(ContentFile file, const std::string& of) {
    file.sha256 = platform::encodeHex(platform::sha256Of(of));
    return file;
}

TEST_F(PackageInstall, HostileOrWrongPackagesChangeNothing) {
    const Member good{"res/good.txt", "good"};
    struct Case {
        const char* what;  // and a part of the reason given
        std::vector<Member> members;
        std::vector<ContentFile> content;
    };
    // Each case pairs a valid member, placed first, with one fault. "evil" and "nice" are both 4
    // bytes long, so the size agrees and only the digest can refuse the member; "nice and long"
    // has 13 bytes against the 4 listed.
    const std::vector<Case> cases = {
        {"leave the game folder", {good, {home.file("outside/abs.txt"), "x"}},
         {listed(good.name, good.bytes), listed(home.file("outside/abs.txt"), "x")}},
        {"leave the game folder", {good, {"../outside/up.txt", "x"}},
         {listed(good.name, good.bytes), listed("../outside/up.txt", "x")}},
        {"leave the game folder", {good, {"res/../../outside/up.txt", "x"}},
         {listed(good.name, good.bytes), listed("res/../../outside/up.txt", "x")}},
        {"leave the game folder", {good, {"res\\..\\..\\outside\\up.txt", "x"}},
         {listed(good.name, good.bytes), listed("res\\..\\..\\outside\\up.txt", "x")}},
        {"leave the game folder", {good, {"c:up.txt", "x"}},
         {listed(good.name, good.bytes), listed("c:up.txt", "x")}},
        // Names Windows reads as another file, or as none.
        {"device", {good, {"res/Nul.txt", "x"}},
         {listed(good.name, good.bytes), listed("res/Nul.txt", "x")}},
        {"\":\"", {good, {"res/b.txt:hidden", "x"}},
         {listed(good.name, good.bytes), listed("res/b.txt:hidden", "x")}},
        {"ends in", {good, {"res/b.txt.", "x"}},
         {listed(good.name, good.bytes), listed("res/b.txt.", "x")}},
        {"letter case", {good, {"RES/Good.txt", "evil"}},
         {listed(good.name, good.bytes), listed("RES/Good.txt", "evil")}},
        {"not a plain file", {good, {"res/link", home.file("outside/keep.txt"), true}},
         {listed(good.name, good.bytes), listed("res/link", home.file("outside/keep.txt"))}},
        {"digest differs", {good, {"res/b.txt", "evil"}},
         {listed(good.name, good.bytes), listed("res/b.txt", "nice")}},
        // An MD5 twin: the member's own MD5 is listed, beside the SHA-256 of the bytes meant.
        {"SHA-256 differs", {good, {"res/b.txt", "evil"}},
         {listed(good.name, good.bytes), withSha256(listed("res/b.txt", "evil"), "nice")}},
        {"size differs", {good, {"res/b.txt", "nice and long"}},
         {listed(good.name, good.bytes), listed("res/b.txt", "nice")}},
        {"not listed", {good, {"res/extra.dll", "x"}}, {listed(good.name, good.bytes)}},
        {"missing from the archive", {good},
         {listed(good.name, good.bytes), listed("res/b.txt", "nice")}},
        {"twice", {good, {"res\\good.txt", "good"}}, {listed(good.name, good.bytes)}},
        {"digest record's name", {good, {".loginloader-digests", "x"}},
         {listed(good.name, good.bytes), listed(".loginloader-digests", "x")}},
    };
    home.write("package.zip", "");  // the snapshot below holds the archive itself
    const std::set<std::string> gameBefore = tree(game);
    const std::set<std::string> homeBefore = tree(home.path());
    for (const Case& c : cases) {
        writeArchive(archive, c.members);
        std::string reason;
        EXPECT_FALSE(installPackage(game, archive, contentOf(c.content), &reason)) << c.what;
        EXPECT_NE(reason.find(c.what), std::string::npos) << c.what << ": " << reason;
        // The valid member is not in the folder beforehand, so placing it before the rest of the
        // package was checked would add a name here.
        EXPECT_EQ(tree(game), gameBefore) << c.what << ": not even the good member is placed";
        EXPECT_EQ(tree(home.path()), homeBefore) << c.what;
        // The snapshots hold names only, so an overwrite of this file through the link case needs
        // a look at its content.
        EXPECT_EQ(readFile(home.file("outside/keep.txt")), "keep") << c.what;
    }
    // Not an archive at all.
    home.write("package.zip", "not a zip");
    EXPECT_FALSE(installPackage(game, archive, contentOf({listed(good.name, good.bytes)})));
    EXPECT_EQ(tree(game), gameBefore);
}

#if !defined(_WIN32)
// (MinGW's C++ library makes no links, so on Windows the test cannot plant one.)
TEST_F(PackageInstall, NeverWritesThroughALinkInTheGameFolder) {
    // The listed path contains no "..", so only noticing that "res/out" is a link keeps the file
    // from landing in the outside folder.
    fs::create_directory_symlink(home.file("outside"), game + "res/out");
    fs::create_symlink(home.file("outside/keep.txt"), game + "res/file.txt.unpack");
    writeArchive(archive, {{"res/out/planted.txt", "x"}});
    EXPECT_FALSE(installPackage(game, archive, contentOf({listed("res/out/planted.txt", "x")})));
    EXPECT_FALSE(fs::exists(home.file("outside/planted.txt")));

    // A link planted under a member's temporary name is replaced, not written through.
    writeArchive(archive, {{"res/file.txt", "fresh"}});
    std::string reason;
    EXPECT_TRUE(installPackage(game, archive, contentOf({listed("res/file.txt", "fresh")}), &reason))
        << reason;
    EXPECT_EQ(readFile(game + "res/file.txt"), "fresh");
    EXPECT_EQ(readFile(home.file("outside/keep.txt")), "keep");
}
#endif

}  // namespace

// The Windows headless-update as a whole, in a child process, against fake update hosts on the
// build's own host addresses: what changed is fetched into the game folder (the system's 32-bit
// program files folder), the folder then matches the release byte for byte, and nothing is
// written anywhere else on drive C: where a program could write.
//
// The test takes the build's fixed ports and the machine's game folder: ctest runs it alone, in
// a network of its own (see tests/e2e/CMakeLists.txt).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/special_folders.h"
#include "tests/fixtures/fake_update_host.h"
#include "tests/fixtures/list_signer_sodium.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/update/update_harness.h"
#include "transfer/game_folder.h"
#include "transfer/local_files.h"
#include "transfer/md5_library.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeUpdateHost;
using testing_support::readFile;

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

void record(std::map<std::string, std::string>& entries, const fs::directory_entry& entry) {
    std::error_code error;
    std::string facts = entry.is_directory(error) ? "folder" : std::to_string(entry.file_size(error));
    facts += " " + std::to_string(entry.last_write_time(error).time_since_epoch().count());
    entries[utf8(entry.path())] = facts;
}

// Every file and folder of drive C: with its size and modification time: the drive's top and
// everything below the folders a program writes to, except below the folders in `skip`. A user's
// Desktop, Documents, Templates and the like are Wine's links into the Linux home: seen, not
// entered.
std::map<std::string, std::string> snapshotOfDriveC(const std::vector<std::string>& skip) {
    static const std::vector<std::string> linked = {"Desktop", "Documents", "Downloads", "Music",
                                                    "Pictures", "Videos", "Templates"};
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("C:\\", error)) record(entries, entry);
    for (const char* root : {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData", "C:\\users"}) {
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            const std::string path = utf8(it->path());
            if (std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return startsWithIgnoringCase(path, s); })) {
                if (it->is_directory(error)) it.disable_recursion_pending();
                continue;
            }
            record(entries, *it);
            const std::string name = utf8(it->path().filename());
            if (std::find(linked.begin(), linked.end(), name) != linked.end()) it.disable_recursion_pending();
        }
    }
    return entries;
}

// The files below `folder`, as relative paths with "/" and their content.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    const fs::path root = platform::toFilesystemPath(folder);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string relative = utf8(entry.path().lexically_relative(root));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        files[relative] = readFile(utf8(entry.path()));
    }
    return files;
}

TEST(HeadlessUpdate, FetchesWhatChangedIntoTheGameFolderAndWritesNothingElse) {
    ASSERT_TRUE(loadMd5Library());
    const std::string game = getGameFolder();
    ASSERT_GT(game.size(), 3u);
    ASSERT_EQ(game.back(), '\\');
    removeFolderTree(game.substr(0, game.size() - 1));
    // The program's state outside the game folder: none from an earlier run in this prefix, and
    // its folder made before the snapshot, so that the program data folder itself stays as it is.
    const std::string state = platform::programDataFolder() + "\\LoginLoader";
    removeFolderTree(state);
    ASSERT_TRUE(platform::createFolder(state));

    // The release: 33 files, one with a Chinese name in a Chinese folder and one with characters
    // that an address must encode; the game folder holds an older state of 30 of them.
    std::vector<std::pair<std::string, std::string>> release;
    for (int i = 0; i < 30; ++i) {
        release.emplace_back("data/file" + std::to_string(i) + ".bin", "release content " + std::to_string(i));
    }
    release.emplace_back("\xe8\xb5\x84\xe6\xba\x90/\xe5\x9b\xbe.png", std::string("image\0bytes\r\n", 13));
    release.emplace_back("sp ace#1 100%.dat", "space and percent");
    release.emplace_back("Login.dll", std::string(300000, 'L'));
    std::map<std::string, std::string> expected;
    for (const auto& [path, content] : release) expected[path] = content;
    for (int i = 0; i < 30; ++i) {
        const std::string& path = release[static_cast<std::size_t>(i)].first;
        createParentDirectories(path);
        const std::string old = i == 3 || i == 7 ? "an older release" : release[static_cast<std::size_t>(i)].second;
        ASSERT_TRUE(platform::writeFileAtomically(game + path, old, platform::FileAccess::Normal));
    }

    // The build's two hosts: the primary names the secondary, which serves the release.
    FakeUpdateHost primary(47801);
    FakeUpdateHost secondary(47802);
    ASSERT_NE(primary.port(), 0);
    ASSERT_NE(secondary.port(), 0);
    ASSERT_EQ(primary.baseUrl() + "/pc-update", build_settings::primaryBaseUrl);
    const std::string base = secondary.baseUrl() + "/pc-update";
    ASSERT_EQ(base, build_settings::secondaryBaseUrl);
    // The lists signed by the build's own release key, as a publisher signs them.
    const testing_support::SodiumListSigner signer(LL_DEMO_SIGNING_KEY);
    ASSERT_TRUE(signer.ok()) << LL_DEMO_SIGNING_KEY;
    const std::string updateList = base + "\r\n";
    const std::string fileList = testing_support::manifestFor(release);
    primary.addFile("/pc-update/updates.txt", updateList);
    primary.addFile("/pc-update/updates.txt.sig", signer.signatureFor("updates.txt", updateList, 7));
    secondary.addFile("/pc-update/loginFiles.txt", fileList);
    secondary.addFile("/pc-update/loginFiles.txt.sig", signer.signatureFor("loginFiles.txt", fileList, 7));
    // The primary's timestamp names both lists (the build's timestamp key is its release key); the
    // prefix's program data folder keeps the highest taken across runs, so the time is its sequence.
    const std::int64_t now = std::time(nullptr);
    primary.addFile("/pc-update/timestamp.txt", signer.timestampFor(updateList, 7, fileList, 7, now, now + 3600));
    for (const auto& [path, content] : release) secondary.addFile("/pc-update/" + path, content);

    // The game folder, and the state the program keeps in the machine's program data folder.
    const std::vector<std::string> skip = {game.substr(0, game.size() - 1), state};
    const auto before = snapshotOfDriveC(skip);
    ASSERT_GT(before.size(), 0u);

    platform::ChildProcess run = platform::ChildProcess::start({LL_HEADLESS_UPDATE}, {"LL_HTTP_VERBOSE=0"});
    ASSERT_TRUE(run.started());
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<std::string> chunk = run.read(std::chrono::milliseconds(200));
        if (!chunk) break;
        output += *chunk;
    }
    const std::optional<int> code = run.waitFor(std::chrono::seconds(10));
    ASSERT_TRUE(code) << "still running after a minute:\n" << output;
    EXPECT_EQ(*code, 0) << output;
    EXPECT_NE(output.find("files fetched: 5 of 5, from " + base), std::string::npos) << output;
    EXPECT_NE(output.find("update finished"), std::string::npos) << output;

    // The game folder is the release, byte for byte, the local copy of the update list, the
    // releases taken and the digests computed.
    expected["updates.dat"] = base + "\r\n";
    std::map<std::string, std::string> files = filesBelow(game);
    EXPECT_NE(files["releases.dat"].find("loginFiles.txt 7"), std::string::npos) << files["releases.dat"];
    EXPECT_NE(files["releases.dat"].find("updates.txt 7"), std::string::npos) << files["releases.dat"];
    EXPECT_TRUE(files.erase(".loginloader-digests"));
    files.erase("releases.dat");
    EXPECT_EQ(files, expected);
    const auto after = snapshotOfDriveC(skip);
    std::vector<std::string> changed;
    for (const auto& [path, facts] : after) {
        const auto was = before.find(path);
        if (was == before.end() || was->second != facts) changed.push_back(path + " " + facts);
    }
    for (const auto& [path, facts] : before) {
        if (!after.contains(path)) changed.push_back(path + " gone");
    }
    EXPECT_TRUE(changed.empty()) << "written outside the game folder: " << ::testing::PrintToString(changed);

    // Only what changed was asked for.
    std::vector<std::string> fetched;
    for (const std::string& target : secondary.targets()) fetched.push_back(target.substr(0, target.find('?')));
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{
                           "/pc-update/%E8%B5%84%E6%BA%90/%E5%9B%BE.png", "/pc-update/Login.dll",
                           "/pc-update/data/file3.bin", "/pc-update/data/file7.bin",
                           "/pc-update/loginFiles.txt", "/pc-update/loginFiles.txt.sig",
                           "/pc-update/sp%20ace%231%20100%25.dat"}));

    removeFolderTree(game.substr(0, game.size() - 1));
    removeFolderTree(state);
}

}  // namespace

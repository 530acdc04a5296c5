// The folder claim: one name per folder however it is spelt, held by one process at a time,
// released by the system when its holder dies, and no bar to other folders.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/folder_claim.h"
#include "tests/fixtures/temp_folder.h"

using namespace std::chrono_literals;
using platform::ClaimResult;
using platform::FolderClaim;
using platform::folderClaimName;

namespace {

struct Spellings {
    const char* one;
    const char* other;
    bool sameFolder;
};

TEST(FolderClaimName, FollowsTheFolderNotItsSpelling) {
    const std::vector<Spellings> cases = {
#if defined(_WIN32)
        {"C:\\Games\\QVTR\\", "C:\\Games\\QVTR", true},
        {"C:\\Games\\QVTR", "c:/games/qvtr/", true},
        {"C:\\Games\\.\\Other\\..\\QVTR", "C:\\Games\\QVTR", true},
        {"C:\\Games\\Qvtr", "C:\\Games\\QVTR2", false},
        {"C:\\Games\\QVTR", "D:\\Games\\QVTR", false},
#else
        {"/srv/games/QVTR/", "/srv/games/QVTR", true},
        {"/srv//games/./QVTR", "/srv/games/QVTR", true},
        {"/srv/games/other/../QVTR", "\\srv\\games\\QVTR\\", true},
        {"/srv/games/QVTR", "/srv/games/qvtr", false},  // letter case names another folder here
        {"/srv/games/QVTR", "/srv/games/QVTR2", false},
#endif
    };
    for (const Spellings& spelling : cases) {
        SCOPED_TRACE(std::string(spelling.one) + " / " + spelling.other);
        const std::string one = folderClaimName(spelling.one);
        ASSERT_EQ(one.rfind("Global\\ZkLoginLoaderFolder_", 0), 0u) << one;
        EXPECT_EQ(one.size(), std::string("Global\\ZkLoginLoaderFolder_").size() + 64);
        EXPECT_EQ(one == folderClaimName(spelling.other), spelling.sameFolder);
    }
    EXPECT_EQ(folderClaimName(""), "");
}

TEST(FolderClaimName, TakesARelativeFolderFromTheCurrentOne) {
    testing_support::TempFolder work;
    const std::string folder = work.file("game");
    const std::string name = folderClaimName(folder);
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    EXPECT_EQ(folderClaimName("game"), name);
    EXPECT_EQ(folderClaimName("./other/../game/"), name);
    std::filesystem::current_path(before);
}

// What the holder program said about its claim, once it has said it.
std::string holderSays(platform::ChildProcess& holder) {
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const std::optional<std::string> more = holder.read(100ms);
        if (!more) break;
        said += *more;
    }
    said = said.substr(0, said.find('\n'));
    if (!said.empty() && said.back() == '\r') said.pop_back();  // Windows' text mode
    return said;
}

TEST(FolderClaim, OneProcessAtATimeUntilItsHolderDies) {
    testing_support::TempFolder work;
    const std::string game = work.file("game");
    const std::string other = work.file("other game");

    platform::ChildProcess first = platform::ChildProcess::start({LL_FOLDER_CLAIM_HOLDER, game});
    ASSERT_TRUE(first.started());
    ASSERT_EQ(holderSays(first), "Claimed");

    // The same folder, however it is spelt, is held; another folder is not.
    EXPECT_EQ(FolderClaim::claim(game).result(), ClaimResult::HeldElsewhere);
    EXPECT_EQ(FolderClaim::claim(game + "/").result(), ClaimResult::HeldElsewhere);
    platform::ChildProcess second = platform::ChildProcess::start({LL_FOLDER_CLAIM_HOLDER, game});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(holderSays(second), "HeldElsewhere");
    {
        const FolderClaim elsewhere = FolderClaim::claim(other);
        EXPECT_EQ(elsewhere.result(), ClaimResult::Claimed);
    }

    // A holder killed with its claim never blocks the next one.
    first.kill();
    first.wait();
    const FolderClaim next = FolderClaim::claim(game);
    EXPECT_EQ(next.result(), ClaimResult::Claimed);
    platform::ChildProcess third = platform::ChildProcess::start({LL_FOLDER_CLAIM_HOLDER, game});
    ASSERT_TRUE(third.started());
    EXPECT_EQ(holderSays(third), "HeldElsewhere");
}

TEST(FolderClaim, IsGivenUpWithItsObject) {
    testing_support::TempFolder work;
    const std::string game = work.file("game");
    // The claim is its thread's: another thread of the same process meets it as held.
    auto fromAnotherThread = [&game] {
        ClaimResult result = ClaimResult::Unavailable;
        std::thread([&] { result = FolderClaim::claim(game).result(); }).join();
        return result;
    };
    std::optional<FolderClaim> claim = FolderClaim::claim(game);
    ASSERT_EQ(claim->result(), ClaimResult::Claimed);
    EXPECT_EQ(fromAnotherThread(), ClaimResult::HeldElsewhere);
    FolderClaim moved = std::move(*claim);
    claim.reset();  // the moved-from object gives nothing up
    EXPECT_EQ(fromAnotherThread(), ClaimResult::HeldElsewhere);
    moved = FolderClaim();
    EXPECT_EQ(fromAnotherThread(), ClaimResult::Claimed);
}

}  // namespace

/*
 * Checks how much room a download list needs and how byte counts become text for the player.
 */
#include "update/disk_space.h"

#include <gtest/gtest.h>

namespace {

TEST(DiskSpace, EveryPendingFileNeedsItsWholeSizeInBlocks) {
    // In blocks of 4096 the archive takes two, the one-byte member a whole one, and 4097 bytes
    // spill into a second.
    DownloadEntry package{"res/sound.zip", DownloadState::Pending, 5000, {}, true, {}};
    package.content["a"] = ContentFile{1, "", 0, "a"};
    package.content["b"] = ContentFile{4097, "", 0, "b"};
    const std::vector<DownloadEntry> list = {
        {"a.dat", DownloadState::Pending, 4096, {}},
        {"b.dat", DownloadState::InProgress, 1, {}},
        {"done.dat", DownloadState::Done, 1 << 20, {}},    // fetched already
        {"vorlInstall.exe", DownloadState::Pending, -1, {}},  // size unknown
        package,
    };
    // 4096 + 4096 + (archive 8192 + members 4096 + 8192)
    EXPECT_EQ(spaceNeeded(list, 4096), 28672u);
    // One-byte blocks leave nothing to round: the sum is 13195, and the finished entry and the
    // unknown size add nothing.
    EXPECT_EQ(spaceNeeded(list, 1), 4096u + 1 + 5000 + 1 + 4097);
}

TEST(DiskSpace, SizesReadAsAPlayerReadsThemAndNeverSmaller) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"}, {1, "1 KB"}, {1024, "1 KB"}, {1025, "2 KB"}, {1048576, "1.0 MB"},
        {1048577, "1.1 MB"}, {8 * 1048576 + 1, "8.1 MB"}, {1073741824, "1.0 GB"}, {5368709120 + 1, "5.1 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(sizeText(c.bytes), c.text) << c.bytes;
    // The need comes first, then the free space; 126353408 / 1048576 is exactly 120.5.
    EXPECT_EQ(diskSpaceText({126353408, 8388608}),
              "磁盘空间不足！更新需要 120.5 MB 可用空间，目前只有 8.0 MB。请清理磁盘后重试！");
}

}  // namespace

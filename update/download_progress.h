#pragma once
// The texts the download phase shows while it fetches: the tip and the percentage. Pure
// functions; any thread.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kDownloadingTip = "正在下载资源";

// The percentage text shown for one progress report of files fetched one after another: with one
// file in the list, the share of its bytes received (100 while its size is unknown); otherwise
// the share of the list's files fetched, which does not move while a file is fetched.
std::string progressText(std::int32_t totalCount, std::int32_t doneCount, std::uint64_t received,
                         std::uint64_t expected);

// One file under way: the bytes received so far and the bytes expected (0 while unknown).
struct FileProgress {
    std::uint64_t received = 0;
    std::uint64_t expected = 0;
};

// The percentage text while several files are fetched at once: the share of the list's files
// fetched, as one after another, with each file under way counted by the share of its bytes
// received (nothing while its size is unknown). With one file in the list, progressText's.
std::string progressTextOfMany(std::int32_t totalCount, std::int32_t doneCount,
                               const std::vector<FileProgress>& underWay);

#include "update/disk_space.h"

#include <cstdio>

#include "update/form_fetch.h"

namespace {

std::uint64_t onDisk(std::int64_t size, std::uint64_t blockSize) {
    if (size <= 0) return 0;
    const auto bytes = static_cast<std::uint64_t>(size);
    // A block size of 0 counts as 1, which avoids a division by zero and leaves sizes unrounded.
    const std::uint64_t unit = blockSize == 0 ? 1 : blockSize;
    // 5000 bytes in blocks of 4096 make 1 full block and 1 begun, so 8192.
    return (bytes / unit + (bytes % unit != 0 ? 1 : 0)) * unit;
}

}  // namespace

std::uint64_t spaceNeeded(const std::vector<DownloadEntry>& list, std::uint64_t blockSize) {
    std::uint64_t needed = 0;
    for (const DownloadEntry& entry : list) {
        if (entry.state == DownloadState::Done) continue;
        needed += onDisk(entry.expectedSize, blockSize);
        // A patch or packed copy lies beside the file until the file is rebuilt from it.
        if (const FileForm* form = firstForm(entry)) needed += onDisk(form->len, blockSize);
        if (!entry.package) continue;
        for (const auto& [key, member] : entry.content) needed += onDisk(member.len, blockSize);
    }
    return needed;
}

std::string sizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    char text[64] = {};
    // Tenths rounded up, so a need never reads smaller than it is.
    const auto tenths = [](std::uint64_t value, std::uint64_t unit) {
        return static_cast<unsigned long long>((value * 10 + unit - 1) / unit);
    };
    // The unit is chosen before rounding, so 1048575 bytes read "1024 KB". One byte over 2.5 GB
    // gives 26 tenths, "2.6 GB".
    if (bytes >= kGiB) {
        const auto t = tenths(bytes, kGiB);
        std::snprintf(text, sizeof text, "%llu.%llu GB", t / 10, t % 10);
    } else if (bytes >= kMiB) {
        const auto t = tenths(bytes, kMiB);
        std::snprintf(text, sizeof text, "%llu.%llu MB", t / 10, t % 10);
    } else {
        std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + kKiB - 1) / kKiB));
    }
    return text;
}

std::string diskSpaceText(const DiskShortfall& shortfall) {
    return "磁盘空间不足！更新需要 " + sizeText(shortfall.needed) + " 可用空间，目前只有 " +
           sizeText(shortfall.available) + "。请清理磁盘后重试！";
}

#include "update/download_progress.h"

#include <cstdio>

namespace {

// "（42%）": full-width parentheses around the number and a percent sign.
std::string percentText(std::int64_t shown) {
    char text[256] = {};
    std::snprintf(text, sizeof text, "（%lld%%）", static_cast<long long>(shown));
    return text;
}

}  // namespace

std::string progressText(std::int32_t totalCount, std::int32_t doneCount, std::uint64_t received,
                         std::uint64_t expected) {
    std::int64_t shown = 0;
    if (totalCount == 1) {
        shown = expected == 0 ? 100 : static_cast<std::int64_t>(received * 100 / expected);
    } else if (totalCount > 0) {
        shown = static_cast<std::int64_t>(doneCount) * 100 / totalCount;
    }
    return percentText(shown);
}

std::string progressTextOfMany(std::int32_t totalCount, std::int32_t doneCount,
                               const std::vector<FileProgress>& underWay) {
    if (totalCount == 1) {
        return underWay.empty() ? progressText(1, doneCount, 0, 0)
                                : progressText(1, doneCount, underWay.front().received,
                                               underWay.front().expected);
    }
    std::int64_t hundredths = static_cast<std::int64_t>(doneCount) * 100;
    for (const FileProgress& file : underWay) {
        if (file.expected == 0) continue;  // how far it is cannot be told yet
        hundredths += file.received >= file.expected
                          ? 100
                          : static_cast<std::int64_t>(file.received * 100 / file.expected);
    }
    const std::int64_t shown = totalCount > 0 ? hundredths / totalCount : 0;
    return percentText(shown);
}

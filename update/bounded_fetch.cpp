#include "update/bounded_fetch.h"

#include <cstdio>

#include "platform/file_system.h"

bool fetchWithin(std::string_view base, std::string_view name, const std::string& localPath,
                 std::uint64_t limit, ContentCoding coding) {
    // A body over `limit` bytes ends the transfer as a failure.
    std::uint64_t received = 0;
    const BodyObserver withinLimit = [&received, limit](const char*, std::size_t size) {
        received += size;
        return received <= limit;
    };
    return downloadFileReporting(base, name, localPath, nullptr, nullptr, nullptr, withinLimit,
                                 nullptr, coding) == 0;
}

std::optional<std::string> readSmallFile(const std::string& path, std::uint64_t limit) {
    platform::FilePtr file = platform::openFile(path, "rb");
    if (!file) return std::nullopt;
    std::string text(static_cast<std::size_t>(limit) + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    if (std::ferror(file.get()) || text.size() > limit) return std::nullopt;
    return text;
}

std::optional<std::string> fetchSmallDocument(std::string_view base, std::string_view name,
                                              const std::string& localPath, std::uint64_t limit) {
    std::optional<std::string> text;
    if (fetchWithin(base, name, localPath, limit, ContentCoding::Identity))
        text = readSmallFile(localPath, limit);
    platform::setNormalAttributes(localPath);
    platform::deleteFile(localPath);
    return text;
}

#pragma once
// Fetching a body that has a ceiling: the lists, their signatures, the roots and the timestamp.
// Used by the update run's thread only. Nothing throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/http_download.h"

// Fetches `name` from `base` into `localPath` with `coding`: false when not served or longer than
// `limit` bytes as decoded (with gzip the limit bounds what a small compressed body expands to);
// what arrived stays in `localPath`.
bool fetchWithin(std::string_view base, std::string_view name, const std::string& localPath,
                 std::uint64_t limit, ContentCoding coding);

// Fetches `name` from `base` into `localPath` as it is served (no gzip), taking at most `limit`
// bytes, reads it and deletes the file again. None when not served, longer, or unreadable.
std::optional<std::string> fetchSmallDocument(std::string_view base, std::string_view name,
                                              const std::string& localPath, std::uint64_t limit);

// The whole file at `path`, or none when it cannot be read or holds more than `limit` bytes.
std::optional<std::string> readSmallFile(const std::string& path, std::uint64_t limit);

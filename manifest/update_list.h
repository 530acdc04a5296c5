#pragma once
// The update list: base URLs of the update hosts, one per line of "updates.txt" (local copy
// "updates.dat" in the game folder). Used by the update run's thread only.

#include <string>
#include <string_view>
#include <vector>

#include "transfer/release_files.h"

// Base URLs in file order; duplicates stay.
using UpdateList = std::vector<std::string>;

// Longest line taken; a longer line ends the reading.
inline constexpr size_t kMaxUpdateListLine = 1023;

// The URL test: a recognised scheme (http, https, ftp, file, ...; any letter case) followed by
// ":". Empty lines, bare host names and paths are not URLs.
bool isUrl(std::string_view line);

// Empties `list`, then appends every line of `text` that is a URL, unchanged (LF or CR LF line
// ends; the last line needs none, and a lone CR ends it too). A line of more than 1023 characters ends the reading: it and
// every later line are ignored.
void parseUpdateList(UpdateList& list, std::string_view text);

// Empties `list` and fills it from "updates.dat" in the game folder. A missing or unreadable file
// leaves the list empty.
void readUpdateList(UpdateList& list);

// Writes the one-line fallback list (`secondaryBaseUrl` and CR LF) as "updates.dat" in the game
// folder, replacing any old content. False when the file could not be written.
bool writeFallbackUpdateList(std::string_view secondaryBaseUrl);

#pragma once
// The compressed twin of a list ("loginFiles.txt.gz" beside "loginFiles.txt"): what a host serves
// instead of the list to a client that asks with "Accept-Encoding: gzip" (nginx's gzip_static, a
// CDN). The twin decodes to the list's exact bytes, so the list's signature covers it too.
//
// Pure functions; safe on any thread. Nothing throws.

#include <optional>
#include <string>
#include <string_view>

// The name of a list's twin: `listName` and ".gz".
std::string listGzipName(std::string_view listName);

// `bytes` as one gzip member at zlib's best compression, made the same way every time: the header
// holds no file name and no time (mtime 0), so publishing the same list twice gives the same twin.
// None when zlib fails (out of memory).
std::optional<std::string> gzipList(std::string_view bytes);

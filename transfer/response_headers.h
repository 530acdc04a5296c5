#pragma once
// What the download reads from a host's response beside its body: the header lines it keeps,
// the validator a later range request is guarded with, the start of a partial answer, and what a
// status says of the transfer. Pure functions on what the host sent, which is hostile: any bytes
// give a defined result, nothing is read outside what is given, and what is kept is bounded by
// the lines themselves (libcurl bounds a header line). Nothing here throws or allocates beyond
// the values kept.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/http_download.h"

// What the latest response said that continuing its body needs. Cleared at every status line,
// so after redirects it describes the final response.
struct ResponseHeaders {
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    std::string contentEncoding;
    bool acceptsRanges = false;
};

// libcurl's header callback: one header line (`size` times `count` bytes, line end included or
// not) into the ResponseHeaders that `userData` points to. A line beginning "HTTP/" starts a new
// response and clears them; "ETag", "Last-Modified", "Content-Range" and "Content-Encoding"
// (names in any case) keep their value without the blanks around it, the last one of each
// counting; "Accept-Ranges" sets acceptsRanges when one of its comma-separated words is
// "bytes". Other lines, and lines without ":", are ignored. Always returns size * count, so a
// header never aborts a transfer.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* userData);

// What may guard a later range request: a strong ETag (one beginning with a quote; a weak one
// must not), else the modification date; the empty text when the host takes no byte ranges or
// the chosen value holds a control byte (it could break the request line it goes into).
std::string validatorOf(const ResponseHeaders& headers);

// The first byte position of a Content-Range "bytes FIRST-LAST/LENGTH" ("bytes" in any case,
// blanks after it allowed): FIRST when it is 1 to 18 decimal digits followed by "-", else none.
std::optional<std::uint64_t> rangeStart(std::string_view contentRange);

// Where the body of a final response with `status` goes, for a request that kept `kept` bytes of
// the file and asked only for the rest (0: the whole file was asked for).
enum class BodyPlacement {
    Whole,        // any status but 206: the file is filled from its start
    Rest,         // 206 for exactly the rest: appended after the kept bytes
    UnaskedPart,  // 206 to a request for the whole file: the host sends what was not asked for
    WrongPart,    // 206 for another range than the rest: appending it would corrupt the file
};
BodyPlacement placeBody(long status, std::uint64_t kept, std::string_view contentRange);

// What an error status (at or above 400, as the transfer fails on) says of the request: a
// refusal of the file itself (4xx but 408 and 429) is Permanent, anything else Transient.
DownloadFailure failureOfStatus(long status);

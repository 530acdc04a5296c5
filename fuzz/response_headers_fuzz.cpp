// What the download reads from a host's response headers, on arbitrary bytes. The input: two
// bytes of status, eight of the length kept before the request (little-endian), then header
// lines ("\n" ends each, as libcurl hands them over one by one). Nothing may crash or read past
// what it is given, and every result must keep its contract.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "transfer/response_headers.h"

namespace {

void checkRangeStart(std::string_view contentRange) {
    const auto first = rangeStart(contentRange);
    if (!first) return;
    if (*first >= 1'000'000'000'000'000'000ull) __builtin_trap();  // at most 18 digits
    // The digits it read are there, after "bytes " and blanks, and a "-" follows them.
    if (contentRange.size() < 6) __builtin_trap();
    const std::string digits = std::to_string(*first);
    const std::size_t at = contentRange.find(digits, 6);
    if (at == std::string_view::npos) __builtin_trap();
    const std::size_t dash = contentRange.find('-', at);
    if (dash == std::string_view::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    const long status = static_cast<long>(data[0] | (data[1] << 8)) % 1000;
    std::uint64_t kept = 0;
    for (int i = 0; i < 8; ++i) kept |= std::uint64_t{data[2 + i]} << (8 * i);
    std::string lines(reinterpret_cast<const char*>(data + 10), size - 10);

    ResponseHeaders headers;
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = lines.find('\n', start);
        const std::size_t length = (end == std::string::npos ? lines.size() : end + 1) - start;
        // libcurl hands over a line as one item, or as bytes; both count the same.
        const std::size_t taken = (start & 1) != 0 ? collectHeader(lines.data() + start, 1, length, &headers)
                                                   : collectHeader(lines.data() + start, length, 1, &headers);
        if (taken != length) __builtin_trap();
        start += length;
    }

    const std::string validator = validatorOf(headers);
    if (!validator.empty()) {
        if (!headers.acceptsRanges || holdsControlByte(validator)) __builtin_trap();
        if (validator != headers.etag && validator != headers.lastModified) __builtin_trap();
        if (validator == headers.lastModified && validator != headers.etag && !headers.etag.empty() &&
            headers.etag.front() == '"') {
            __builtin_trap();  // a strong ETag comes first
        }
    }

    checkRangeStart(headers.contentRange);
    checkRangeStart(lines);

    const BodyPlacement placement = placeBody(status, kept, headers.contentRange);
    switch (placement) {
        case BodyPlacement::Whole:
            if (status == 206) __builtin_trap();
            break;
        case BodyPlacement::Rest:
            if (status != 206 || kept == 0 || rangeStart(headers.contentRange) != kept) __builtin_trap();
            break;
        case BodyPlacement::UnaskedPart:
            if (status != 206 || kept != 0) __builtin_trap();
            break;
        case BodyPlacement::WrongPart:
            if (status != 206 || kept == 0 || rangeStart(headers.contentRange) == kept) __builtin_trap();
            break;
    }

    const DownloadFailure failure = failureOfStatus(status);
    const bool refusal = status >= 400 && status < 500 && status != 408 && status != 429;
    if ((failure == DownloadFailure::Permanent) != refusal) __builtin_trap();
    if (failure != DownloadFailure::Permanent && failure != DownloadFailure::Transient) __builtin_trap();
    return 0;
}

#include "transfer/response_headers.h"

#include "common/text.h"

std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* headers = static_cast<ResponseHeaders*>(userData);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        *headers = {};
        return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "ETag")) {
        headers->etag = value;
    } else if (equalsIgnoringCase(name, "Last-Modified")) {
        headers->lastModified = value;
    } else if (equalsIgnoringCase(name, "Content-Range")) {
        headers->contentRange = value;
    } else if (equalsIgnoringCase(name, "Content-Encoding")) {
        headers->contentEncoding = value;
    } else if (equalsIgnoringCase(name, "Accept-Ranges")) {
        for (std::string_view rest = value; !rest.empty();) {
            const std::size_t comma = rest.find(',');
            if (equalsIgnoringCase(trimmed(rest.substr(0, comma)), "bytes")) {
                headers->acceptsRanges = true;
            }
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        }
    }
    return size * count;
}

std::string validatorOf(const ResponseHeaders& headers) {
    if (!headers.acceptsRanges) return {};
    const std::string& chosen =
        !headers.etag.empty() && headers.etag.front() == '"' ? headers.etag : headers.lastModified;
    return holdsControlByte(chosen) ? std::string() : chosen;
}

std::optional<std::uint64_t> rangeStart(std::string_view contentRange) {
    if (contentRange.size() < 6 || !equalsIgnoringCase(contentRange.substr(0, 6), "bytes ")) {
        return std::nullopt;
    }
    contentRange = trimmed(contentRange.substr(6));
    std::uint64_t first = 0;
    std::size_t digits = 0;
    for (; digits < contentRange.size(); ++digits) {
        const char c = contentRange[digits];
        if (c < '0' || c > '9') break;
        if (digits >= 18) return std::nullopt;  // far beyond any file; might overflow
        first = first * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits == 0 || digits >= contentRange.size() || contentRange[digits] != '-') {
        return std::nullopt;
    }
    return first;
}

BodyPlacement placeBody(long status, std::uint64_t kept, std::string_view contentRange) {
    if (status != 206) return BodyPlacement::Whole;
    if (kept == 0) return BodyPlacement::UnaskedPart;
    return rangeStart(contentRange) == kept ? BodyPlacement::Rest : BodyPlacement::WrongPart;
}

DownloadFailure failureOfStatus(long status) {
    const bool clientError = status >= 400 && status < 500;
    return clientError && status != 408 && status != 429 ? DownloadFailure::Permanent
                                                         : DownloadFailure::Transient;
}

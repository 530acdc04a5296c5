#include "transfer/http_download.h"

#include <curl/curl.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "transfer/gzip_stream.h"
#include "transfer/response_headers.h"

// forwardProgress is declared with std::int64_t so that the header needs no libcurl include.
static_assert(std::is_same_v<curl_off_t, std::int64_t>, "curl_off_t must be a 64-bit integer");

namespace {

constexpr long kConnectTimeoutMs = 5000;
constexpr long kLowSpeedLimitBytesPerSecond = 1;
constexpr long kLowSpeedTimeSeconds = 5;
// A redirect loop must end; browsers stop at a similar count.
constexpr long kMaxRedirects = 10;
constexpr long kReceiveBufferSize = 512L * 1024;
// The update hosts speak HTTP; nothing the update list or a redirect names may reach another
// scheme (file:, for one, would copy local files). HTTPS as well where the library has it (the
// Windows build's libcurl speaks plain HTTP only, and refuses a list naming what it lacks).
const char* allowedProtocols() {
    static const char* const allowed = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        for (const char* const* p = info != nullptr ? info->protocols : nullptr; p != nullptr && *p != nullptr; ++p) {
            if (std::strcmp(*p, "https") == 0) return "http,https";
        }
        return "http";
    }();
    return allowed;
}

struct EasyHandleCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleCleanup>;

// curl_global_init is not safe to run while another thread uses libcurl, so it runs exactly once,
// guarded by the static's own initialisation, before the first handle exists. Never undone: the
// library stays usable until the process ends.
bool libcurlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Connection pools and DNS caches for the process, so consecutive transfers to one host reuse
// a connection (on a real link a new one costs more than a small file). libcurl does not support
// one pool in use by concurrent transfers, so each pool serves one transfer at a time: a
// transfer takes the first pool that no other holds, and the transfers that run side by side
// (the download phase fetches several files at once) each keep connections of their own from one
// file to the next. The lock callbacks guard a pool's data as the turn passes between threads.
// A pool is made by the first transfer that takes its turn and never destroyed: libcurl stays
// usable until the process ends.
struct ConnectionShare {
    CURLSH* handle = nullptr;  // made and read only with `turn` held
    bool failed = false;       // libcurl could not make it: transfers go without
    std::mutex data[CURL_LOCK_DATA_LAST];
    std::mutex turn;  // held by the one transfer that uses the pool
};

// More pools than transfers ever run at once; a transfer that finds them all taken opens its own
// connection.
constexpr std::size_t kConnectionShares = 16;

void lockShareData(CURL* /*handle*/, curl_lock_data data, curl_lock_access /*access*/,
                   void* share) {
    static_cast<ConnectionShare*>(share)->data[data].lock();
}

void unlockShareData(CURL* /*handle*/, curl_lock_data data, void* share) {
    static_cast<ConnectionShare*>(share)->data[data].unlock();
}

// With the share's turn held: makes its libcurl share if it has none yet. False when there is none.
bool prepareShare(ConnectionShare& share) {
    if (share.handle != nullptr) return true;
    if (share.failed) return false;
    share.handle = curl_share_init();
    const bool ready =
        share.handle != nullptr &&
        curl_share_setopt(share.handle, CURLSHOPT_LOCKFUNC, &lockShareData) == CURLSHE_OK &&
        curl_share_setopt(share.handle, CURLSHOPT_UNLOCKFUNC, &unlockShareData) == CURLSHE_OK &&
        curl_share_setopt(share.handle, CURLSHOPT_USERDATA, &share) == CURLSHE_OK &&
        curl_share_setopt(share.handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
        curl_share_setopt(share.handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!ready) {
        if (share.handle != nullptr) curl_share_cleanup(share.handle);
        share.handle = nullptr;
        share.failed = true;
    }
    return ready;
}

// The pools; null when libcurl is not ready.
ConnectionShare* connectionShares() {
    static ConnectionShare* const shares =
        libcurlReady() ? new ConnectionShare[kConnectionShares] : nullptr;
    return shares;
}

// Takes the turn of the first free pool that works, or none.
std::pair<ConnectionShare*, std::unique_lock<std::mutex>> takeConnectionShare() {
    ConnectionShare* const shares = connectionShares();
    for (std::size_t i = 0; shares != nullptr && i < kConnectionShares; ++i) {
        std::unique_lock turn(shares[i].turn, std::try_to_lock);
        if (turn.owns_lock() && prepareShare(shares[i])) return {&shares[i], std::move(turn)};
    }
    return {nullptr, std::unique_lock<std::mutex>()};
}

bool verboseTraceWanted() {
    const char* value = std::getenv("LL_HTTP_VERBOSE");
    return value == nullptr || std::string_view(value) != "0";
}

std::int64_t secondsSinceEpoch() { return platform::realtimeSeconds(); }

template <typename Value>
bool setOption(CURL* handle, CURLoption option, Value value) {
    return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

std::uint64_t nonNegative(std::int64_t value) {
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// Server errors, time-outs and rate limits pass; a refusal of the file itself, or an address that
// cannot work, does not.
DownloadFailure classifyFailure(CURL* curl, CURLcode code) {
    switch (code) {
        case CURLE_HTTP_RETURNED_ERROR: {
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            return failureOfStatus(status);
        }
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_TOO_MANY_REDIRECTS:
            return DownloadFailure::Permanent;
        default:
            return DownloadFailure::Transient;
    }
}

// The local file a body goes to. libcurl hands the body over in pieces of at most 16 KiB; through
// a stream buffer of a few KiB each piece became several writes, unbuffered it is one.
platform::FilePtr openBodyFile(std::string_view path, const char* mode) {
    platform::FilePtr file = platform::openFile(path, mode);
    if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

// Where one transfer's body goes, and what decides that once the final response is known.
struct Body {
    CURL* curl = nullptr;
    std::string_view localPath;
    platform::FilePtr file;
    const BodyObserver* observer = nullptr;  // may hold no function
    ResumableBody* resume = nullptr;         // null: a plain transfer into an emptied file
    std::uint64_t kept = 0;                  // bytes already in the file that the request skips
    ResponseHeaders headers;
    bool started = false;
    bool partUnasked = false;  // the host sent a part of a file that was asked for whole
    bool diskFull = false;     // a write failed for want of room
    bool notWritable = false;  // the file could not be opened or written for want of permission
    std::uint64_t offset = 0;  // where this body begins in the file, once started
    ProgressSink sink = nullptr;
    ContentCoding coding = ContentCoding::Identity;
    std::unique_ptr<GzipStream> gzip;  // set once the final response turns out compressed
};

// With gzip offered, what the final response's Content-Encoding makes of the body: true for one
// sent as it is or in gzip (then `gzip` is made), false for any other coding, which this client
// cannot read.
bool chooseDecoding(Body& body) {
    if (body.coding != ContentCoding::Gzip) return true;
    const std::string_view coding = body.headers.contentEncoding;
    if (coding.empty() || equalsIgnoringCase(coding, "identity")) return true;
    if (!equalsIgnoringCase(coding, "gzip") && !equalsIgnoringCase(coding, "x-gzip")) return false;
    body.gzip = std::make_unique<GzipStream>();
    return true;
}

// Decides, at the first byte of the final response's body (or at its end when it had none),
// where the body goes. False when it can go nowhere: the transfer is then aborted.
bool startBody(Body& body) {
    body.started = true;
    if (!chooseDecoding(body)) return false;
    ResumableBody* const resume = body.resume;
    if (resume == nullptr) return true;
    long status = 0;
    curl_easy_getinfo(body.curl, CURLINFO_RESPONSE_CODE, &status);
    const BodyPlacement placement = placeBody(status, body.kept, body.headers.contentRange);
    if (placement == BodyPlacement::UnaskedPart || placement == BodyPlacement::WrongPart) {
        // Only the rest that was asked for may be appended; any other piece would corrupt it.
        body.partUnasked = placement == BodyPlacement::UnaskedPart;
        resume->validator.clear();
        return false;
    }
    if (placement == BodyPlacement::Rest) {
        body.offset = body.kept;
    } else {
        if (body.kept > 0) {
            // The file changed on the host: what was kept belongs to another version.
            body.file.reset();
            body.file = openBodyFile(body.localPath, "wb");
            if (!body.file) {
                body.notWritable = platform::isNotWritableError(errno);
                resume->validator.clear();
                return false;
            }
        }
        body.offset = 0;
        resume->validator = validatorOf(body.headers);
    }
    curl_off_t announced = -1;
    const CURLcode asked = curl_easy_getinfo(body.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    resume->announced = asked == CURLE_OK ? announced : -1;
    return !resume->onBodyStart || resume->onBodyStart(body.offset);
}

// One piece of the body as stored: shown to the observer, then written.
bool storePiece(Body& body, const char* data, std::size_t size) {
    if (*body.observer && !(*body.observer)(data, size)) return false;
    if (writeToFile(const_cast<char*>(data), 1, size, body.file.get()) == size) return true;
    if (platform::isDiskFullError(errno)) body.diskFull = true;
    if (platform::isNotWritableError(errno)) body.notWritable = true;
    return false;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* body = static_cast<Body*>(userData);
    if (!body->started && !startBody(*body)) return 0;
    if (body->gzip) {
        // Decoded here, not by libcurl, whose decoder takes a body cut short for a whole one.
        const bool decoded = body->gzip->feed(data, size * count, [body](const char* piece, std::size_t length) {
            return storePiece(*body, piece, length);
        });
        return decoded ? count : 0;
    }
    return storePiece(*body, data, size * count) ? count : 0;
}

// forwardProgress for a body that may continue a kept part: figures count the whole file, and
// nothing is reported before it is known where the body goes. Breaks the transfer off when the
// caller no longer wants it.
int forwardBodyProgress(void* userData, curl_off_t expected, curl_off_t received,
                        curl_off_t /*uploadTotal*/, curl_off_t /*uploadDone*/) {
    const auto* body = static_cast<const Body*>(userData);
    if (body->resume->keepGoing && !body->resume->keepGoing()) return 1;
    if (body->sink == nullptr || !body->started) return 0;
    const std::uint64_t total = expected > 0 ? body->offset + nonNegative(expected) : 0;
    body->sink("", body->offset + nonNegative(received), total, 0);
    return 0;
}

// The length of the kept part a call may continue: the size of the local file, when there is a
// validator to guard the request and the file holds anything. The file is then open at its end.
std::uint64_t openKeptPart(Body& body) {
    if (body.resume == nullptr || body.resume->validator.empty()) return 0;
    body.file = openBodyFile(body.localPath, "rb+");
    if (body.file && std::fseek(body.file.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(body.file.get());
        if (size > 0) return static_cast<std::uint64_t>(size);
    }
    body.file.reset();
    body.resume->validator.clear();
    return 0;
}

struct HeaderListFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

}  // namespace

std::string composeDownloadUrl(std::string_view baseUrl, std::string_view path,
                               std::int64_t seconds) {
    std::string url(baseUrl);
    if (!url.empty() && url.back() != '/') url += '/';
    // A game file's name may hold bytes that cannot stand in an address as they are; they are
    // escaped, or the file could never be fetched. Everything else goes out unchanged.
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '#') {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 0x0F];
        } else {
            url += c;
        }
    }
    const auto stamp = static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds));
    url += '?';
    url += std::to_string(stamp);
    return url;
}

std::string gameFileAddress(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string address;
    address.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved || c == '/') {
            address += c;
        } else if (c == '\\') {
            address += '/';
        } else {
            address += '%';
            address += hex[byte >> 4];
            address += hex[byte & 0x0F];
        }
    }
    return address;
}

std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* userData) {
    if (userData == nullptr) return 0;
    return std::fwrite(data, size, count, static_cast<std::FILE*>(userData));
}

int forwardProgress(void* userData, std::int64_t expected, std::int64_t received,
                    std::int64_t /*uploadTotal*/, std::int64_t /*uploadDone*/) {
    const auto* sink = static_cast<const ProgressSink*>(userData);
    if (sink != nullptr && *sink != nullptr) {
        (*sink)("", nonNegative(received), nonNegative(expected), 0);
    }
    return 0;
}

DownloadResult downloadFile(std::string_view baseUrl, std::string_view path,
                            std::string_view localPath, ProgressSink progressSink,
                            std::int64_t* contentLength) {
    return downloadFileReporting(baseUrl, path, localPath, progressSink, contentLength, nullptr);
}

DownloadResult downloadFileReporting(std::string_view baseUrl, std::string_view path,
                                     std::string_view localPath, ProgressSink progressSink,
                                     std::int64_t* contentLength, DownloadFailure* failure,
                                     const BodyObserver& observer, ResumableBody* resume,
                                     ContentCoding coding) {
    DownloadFailure ignored = DownloadFailure::None;
    DownloadFailure& why = failure != nullptr ? *failure : ignored;
    why = DownloadFailure::Transient;
    // A range of a compressed body is no range of the file.
    if (coding == ContentCoding::Gzip && resume != nullptr) {
        why = DownloadFailure::Permanent;
        return 1;
    }
    if (!libcurlReady()) return 1;
    // Held until the handle is gone, which leaves the share on clean-up.
    auto [share, shareTurn] = takeConnectionShare();
    EasyHandle handle(curl_easy_init());
    if (!handle) return 1;
    CURL* const curl = handle.get();
    if (shareTurn.owns_lock() && !setOption(curl, CURLOPT_SHARE, share->handle)) {
        shareTurn.unlock();
    }

    Body body;
    body.curl = curl;
    body.localPath = localPath;
    body.observer = &observer;
    body.resume = resume;
    body.sink = progressSink;
    body.coding = coding;
    body.kept = openKeptPart(body);
    if (body.kept == 0) platform::deleteFile(localPath);

    const std::string url = composeDownloadUrl(baseUrl, path, secondsSinceEpoch());

    bool optionsSet = setOption(curl, CURLOPT_FOLLOWLOCATION, 1L) &&
                      setOption(curl, CURLOPT_URL, url.c_str()) &&
                      setOption(curl, CURLOPT_WRITEFUNCTION, &writeToFile) &&
                      setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) &&
                      setOption(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytesPerSecond) &&
                      setOption(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds) &&
                      // Signals would reach the whole process; time limits work without them.
                      setOption(curl, CURLOPT_NOSIGNAL, 1L) &&
                      setOption(curl, CURLOPT_MAXREDIRS, kMaxRedirects) &&
                      setOption(curl, CURLOPT_PROTOCOLS_STR, allowedProtocols()) &&
                      setOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols()) &&
                      // An error page must never be stored as the requested file.
                      setOption(curl, CURLOPT_FAILONERROR, 1L) &&
                      // Fewer, larger reads: game files run to many megabytes.
                      setOption(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize) &&
                      // libcurl only offers gzip; writeBody decodes what comes.
                      (coding == ContentCoding::Identity ||
                       (setOption(curl, CURLOPT_ACCEPT_ENCODING, "gzip") &&
                        setOption(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L)));

    HeaderList ifRange;
    if (optionsSet && body.kept > 0) {
        // If-Range makes the host send the whole new file instead when this one changed.
        const std::string range = std::to_string(body.kept) + "-";
        ifRange.reset(curl_slist_append(nullptr, ("If-Range: " + resume->validator).c_str()));
        optionsSet = ifRange != nullptr && setOption(curl, CURLOPT_RANGE, range.c_str()) &&
                     setOption(curl, CURLOPT_HTTPHEADER, ifRange.get());
    }

    // Opened even when an option was rejected: the old file is gone either way, and an empty one
    // takes its place, as after any other failed transfer.
    if (body.kept == 0) body.file = openBodyFile(localPath, "wb+");
    if (!optionsSet || !body.file) {
        why = !body.file && platform::isNotWritableError(errno) ? DownloadFailure::NotWritable
                                                                : DownloadFailure::Permanent;
        return 1;
    }

    ProgressSink sink = progressSink;
    const bool plain = !observer && resume == nullptr && coding == ContentCoding::Identity;
    // Every body goes through writeBody, which tells a full disk from other failures.
    const bool writeSet = setOption(curl, CURLOPT_WRITEFUNCTION, &writeBody) &&
                          setOption(curl, CURLOPT_WRITEDATA, &body);
    const bool progressSet =
        resume == nullptr
            ? setOption(curl, CURLOPT_XFERINFOFUNCTION, &forwardProgress) &&
                  setOption(curl, CURLOPT_XFERINFODATA, progressSink != nullptr ? &sink : nullptr)
            : setOption(curl, CURLOPT_XFERINFOFUNCTION, &forwardBodyProgress) &&
                  setOption(curl, CURLOPT_XFERINFODATA, &body);
    const bool headersSet =
        (resume == nullptr && coding == ContentCoding::Identity) ||
        (setOption(curl, CURLOPT_HEADERFUNCTION, &collectHeader) &&
         setOption(curl, CURLOPT_HEADERDATA, &body.headers));
    if (!writeSet || !setOption(curl, CURLOPT_VERBOSE, verboseTraceWanted() ? 1L : 0L) ||
        !setOption(curl, CURLOPT_NOPROGRESS, 0L) || !progressSet || !headersSet) {
        return 1;
    }

    if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK) {
        why = body.diskFull      ? DownloadFailure::DiskFull
              : body.notWritable ? DownloadFailure::NotWritable
              : body.partUnasked ? DownloadFailure::Permanent
                                 : classifyFailure(curl, code);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (code == CURLE_HTTP_RETURNED_ERROR && status == 416 && body.kept > 0) {
            // The kept part does not fit the file on the host: start afresh next time.
            resume->validator.clear();
            why = DownloadFailure::Transient;
        }
        return 1;
    }
    // An empty body never reached the write callback.
    if (!body.started && !plain && !startBody(body)) return 1;
    // A compressed body must end with its trailer: without it the tail is missing.
    if (body.gzip && !body.gzip->complete()) return 1;

    curl_off_t announced = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) {
        return 1;
    }

    // A failed close is a lost tail.
    if (std::fclose(body.file.release()) != 0) {
        if (platform::isDiskFullError(errno)) why = DownloadFailure::DiskFull;
        if (platform::isNotWritableError(errno)) why = DownloadFailure::NotWritable;
        return 1;
    }

    if (contentLength != nullptr) {
        *contentLength = announced >= 0 ? announced + static_cast<std::int64_t>(body.offset) : -1;
    }
    why = DownloadFailure::None;
    return 0;
}

bool initHttpTransfers() { return libcurlReady(); }

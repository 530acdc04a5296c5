#pragma once
// One file over HTTP into one local file, on libcurl's easy interface.
//
// Every call owns its handle, its file and its buffers, so calls may run on any thread, also at
// the same time. Connections (and resolved names) are kept in pools for the process, each used by
// one call at a time, so consecutive calls to one host reuse a connection, and calls that run
// side by side each reuse their own; a call that finds all 16 pools in use opens its own
// connection. A host that closes a connection simply gets a new one. libcurl's process-wide
// initialisation happens once, on the first call, and is never undone. Nothing here throws.
//
// libcurl's verbose trace goes to standard error. The environment variable LL_HTTP_VERBOSE set to
// "0" silences it (for tests and benchmarks); any other value, or none, keeps it on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// 0 for success, 1 for failure. No other value, and no reason is passed on.
using DownloadResult = int;

// Progress of one transfer: the label (always the empty text), the bytes received so far, the
// bytes expected in total (0 while the size is unknown) and a trailing 0. The result is ignored.
// Runs on the thread that called downloadFile, inside the transfer.
using ProgressSink = int (*)(const char* label, std::uint64_t received, std::uint64_t expected,
                             std::int32_t reserved);

// The address of one request: `baseUrl`, a "/" unless the base is empty or already ends with
// one, `path`, then "?" and `seconds` cut to its low 32 bits as a signed decimal number. The "?"
// is added even when `path` already holds a query. In `path`, only the bytes that cannot stand in
// an address (space, control bytes, "#") are percent-escaped; everything else goes out unchanged.
std::string composeDownloadUrl(std::string_view baseUrl, std::string_view path,
                               std::int64_t seconds);

// A game file's relative path as the path of an address: backslashes become "/", and every byte
// but RFC 3986's unreserved ones (letters, digits, "-", ".", "_", "~") and "/" is percent-encoded,
// so that a host finds the file under its own name ("100%.dat", "what?.dat", "pct%41.dat").
std::string gameFileAddress(std::string_view path);

// Prepares libcurl for the process. libcurl's own set-up is not safe while other threads run, so
// a program calls this first, before it starts any thread; later calls, and the first transfer,
// find it done. False when libcurl cannot be set up (every transfer then fails).
bool initHttpTransfers();

// Fetches composeDownloadUrl(baseUrl, path, <now in seconds since 1970 UTC>) into `localPath`.
//
// Any existing file at `localPath` is deleted first, unless libcurl cannot even give a handle.
// Only http and https are spoken, on the first request and on redirects alike; redirects are
// followed up to 10 times. Success means a complete transfer with a status below 400; on success
// `contentLength` (may be null) receives the length the server announced, or -1 when it announced
// none. On failure `contentLength` is left alone, and whatever was received so far stays in the
// local file (possibly empty; nothing when the file could not be opened). A connection that takes
// over 5 s to establish, or a transfer that stays under 1 byte per second for 5 s, fails (libcurl
// averages the rate over its last few seconds, so a stall after a burst of data takes up to about
// 10 s to end the call); there is no overall time limit. A local file that cannot be opened fails
// before any request is sent.
// `progressSink` may be null.
DownloadResult downloadFile(std::string_view baseUrl, std::string_view path,
                            std::string_view localPath, ProgressSink progressSink,
                            std::int64_t* contentLength);

// Why a transfer failed, for callers that decide whether trying again can help.
enum class DownloadFailure {
    None,       // the transfer succeeded
    Transient,  // the network, the host or a server error (5xx, 408, 429): worth another try
    Permanent,  // the host refused the file (other 4xx), the address is unusable, or the local
                // file cannot be opened (but for NotWritable): the same request fails again the
                // same way
    DiskFull,   // the local file could not take the body: its disk is full (or the quota used up)
    NotWritable,  // the local file may not be made or written: no permission, a file that may
                  // not be changed, a read-only disk (platform::isNotWritableError)
};

// Sees every piece of the body before it is written to the local file, on the transfer's thread.
// False aborts the transfer at once (the piece is not written; the call fails as Transient).
using BodyObserver = std::function<bool(const char* data, std::size_t size)>;

// A body that an earlier call left in the local file, and what lets a later call fetch only the
// rest of it.
struct ResumableBody {
    // The validator of the response whose body the local file holds (its strong ETag, else its
    // Last-Modified), kept only when that response announced "Accept-Ranges: bytes". Empty: there
    // is nothing to continue, and the next call starts the file afresh.
    std::string validator;
    // Called once per call that gets a body, before its first byte reaches the local file (for an
    // empty body, once it has ended), with where the body goes: 0 when the file was emptied and
    // the whole body follows, or the length of the kept part that the rest is appended to. False
    // aborts the transfer (the call fails as Transient).
    std::function<bool(std::uint64_t offset)> onBodyStart;
    // Set before onBodyStart is called: the length the final response announced for the bytes
    // it sends (without the kept part), or -1 when it announced none.
    std::int64_t announced = -1;
    // Asked at every progress report of a call (about once a second while nothing arrives);
    // false breaks the transfer off at once (the call fails as Transient). May be empty.
    std::function<bool()> keepGoing;
};

// What a request offers the host to send compressed. Only the lists are asked for in gzip: game
// files, the installer and signatures go byte for byte (their ranges, lengths and digests are
// those of the stored bytes).
enum class ContentCoding {
    Identity,  // no Accept-Encoding: the body is stored as it arrives
    Gzip,      // "Accept-Encoding: gzip": a body the host compressed is decoded before the observer
               // and the local file see it, so ceilings and digests count the decoded bytes; a
               // host that sends the plain body works as well; a body that does not decode fails
               // as Transient
};

// downloadFile, also telling why it failed (`failure` may be null) and showing the body to
// `observer` (may be empty) as it arrives.
//
// With `resume` (may be null) the local file is not deleted first. When `resume->validator` is
// set and the file holds N > 0 bytes, only the rest is asked for ("Range: bytes=N-"), guarded by
// "If-Range" with the validator: a 206 answer for exactly that range is appended, a 200 answer
// (the file changed on the host) empties the file and fills it from the start. A 206 for another
// range, or 416, fails as Transient with the validator cleared; a 206 to a request for the whole
// file fails as Permanent. After the call the validator belongs to whatever the file now holds; a
// call that got no answer leaves it alone. Progress and `contentLength` count the whole file,
// kept part included.
//
// With ContentCoding::Gzip the bytes arrive decoded (progress and `contentLength` then count what
// the host sent, perhaps compressed); a compressed body cannot be continued, so `resume` must be
// null (otherwise the call fails as Permanent before any request).
DownloadResult downloadFileReporting(std::string_view baseUrl, std::string_view path,
                                     std::string_view localPath, ProgressSink progressSink,
                                     std::int64_t* contentLength, DownloadFailure* failure,
                                     const BodyObserver& observer = {},
                                     ResumableBody* resume = nullptr,
                                     ContentCoding coding = ContentCoding::Identity);

// libcurl's write callback: writes `size` times `count` bytes to the std::FILE that `userData`
// points to and returns the number of items written, or 0 when `userData` is null. A short count
// makes libcurl abort the transfer.
std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* userData);

// libcurl's transfer-info callback. `userData` is null or points to a ProgressSink; a non-null
// sink gets ("", received, expected, 0), negative figures read as 0. Upload figures are ignored.
// Always returns 0: progress never aborts a transfer.
int forwardProgress(void* userData, std::int64_t expected, std::int64_t received,
                    std::int64_t uploadTotal, std::int64_t uploadDone);

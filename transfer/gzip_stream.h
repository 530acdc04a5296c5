#pragma once
// A gzip body decoded as it arrives, piece by piece, in bounded memory (zlib's window and one
// 16 KiB output buffer), whatever the body expands to: the caller's sink sees every decoded piece
// and may stop the decoding at any one of them. A body is complete only once a member's trailer
// (its CRC-32 and length, which zlib checks) has arrived; concatenated members decode as one body,
// as gzip itself reads them. One object per body, used by one thread at a time. Nothing throws.

#include <cstddef>
#include <functional>
#include <memory>

class GzipStream {
public:
    // Receives each decoded piece; false stops the decoding.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    GzipStream();
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Decodes `size` more bytes of the body into `sink`. False when they are no gzip (a damaged
    // header or stream, a wrong CRC-32 or length, bytes after a member that start no new one),
    // when zlib could not start, or when `sink` returned false; every later call then fails too.
    bool feed(const char* data, std::size_t size, const Sink& sink);

    // True when the bytes fed so far end exactly with a complete member, and nothing failed.
    bool complete() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

#include "transfer/gzip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace {

// inflateInit2's window bits: the largest window, +16 for the gzip wrapper only (a zlib or raw
// stream is no gzip body).
constexpr int kGzipWindowBits = 15 + 16;
constexpr std::size_t kPieceSize = 16 * 1024;

}  // namespace

struct GzipStream::State {
    z_stream stream{};
    bool started = false;
    bool failed = false;
    bool betweenMembers = false;  // the last member ended with the last byte fed
    std::array<unsigned char, kPieceSize> piece{};

    State() {
        started = inflateInit2(&stream, kGzipWindowBits) == Z_OK;
        failed = !started;
    }
    ~State() {
        if (started) inflateEnd(&stream);
    }
};

GzipStream::GzipStream() : state_(std::make_unique<State>()) {}

GzipStream::~GzipStream() = default;

bool GzipStream::feed(const char* data, std::size_t size, const Sink& sink) {
    State& s = *state_;
    while (!s.failed && size > 0) {
        if (s.betweenMembers) {
            // More bytes after a member: the next member begins.
            if (inflateReset(&s.stream) != Z_OK) s.failed = true;
            s.betweenMembers = false;
            continue;
        }
        const std::size_t take = std::min<std::size_t>(size, std::numeric_limits<uInt>::max());
        s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        s.stream.avail_in = static_cast<uInt>(take);
        int status = Z_OK;
        do {
            s.stream.next_out = s.piece.data();
            s.stream.avail_out = static_cast<uInt>(s.piece.size());
            status = inflate(&s.stream, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible: the input is used up.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                s.failed = true;
                break;
            }
            const std::size_t made = s.piece.size() - s.stream.avail_out;
            if (made > 0 && !sink(reinterpret_cast<const char*>(s.piece.data()), made)) {
                s.failed = true;
                break;
            }
        } while (status == Z_OK && (s.stream.avail_in > 0 || s.stream.avail_out == 0));
        const std::size_t used = take - s.stream.avail_in;
        data += used;
        size -= used;
        if (s.failed) break;
        if (status == Z_STREAM_END) {
            s.betweenMembers = true;
        } else if (used == 0) {
            s.failed = true;  // no progress on input zlib took no part of
        }
    }
    return !s.failed;
}

bool GzipStream::complete() const { return !state_->failed && state_->betweenMembers; }

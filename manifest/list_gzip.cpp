#include "manifest/list_gzip.h"

#include <zlib.h>

#include <limits>

namespace {

// deflateInit2's window bits: 15 for the largest window, +16 for the gzip wrapper.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 9;

}  // namespace

std::string listGzipName(std::string_view listName) { return std::string(listName) + ".gz"; }

std::optional<std::string> gzipList(std::string_view bytes) {
    // zlib counts in uInt; a list is far smaller than that anyway.
    if (bytes.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // Without deflateSetHeader zlib writes the plain header: no name, no comment, mtime 0. With
    // room for deflateBound's worst case, one call with Z_FINISH ends the stream.
    const uLong bound = deflateBound(&stream, static_cast<uLong>(bytes.size()));
    std::string out;
    if (bound > std::numeric_limits<uInt>::max()) {
        deflateEnd(&stream);
        return std::nullopt;
    }
    out.resize(bound);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

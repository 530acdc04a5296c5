#include "transfer/file_patch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// ZSTD_d_stableOutBuffer: a segment is decoded straight into its own buffer, so the decoder
// keeps no window buffer of its own beside it.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "platform/file_system.h"

namespace {

struct DCtxFree {
    void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
};
using DCtx = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

std::uint64_t readLe64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

std::uint32_t readLe32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(readLe64(bytes) & 0xffffffffu);
}

// The compressed input, read in pieces of the decoder's own size.
class Input {
public:
    explicit Input(std::FILE* file) : file_(file), buffer_(ZSTD_DStreamInSize()) {}

    // True when at least one byte is buffered; false at the end of the file or on an error.
    bool ensure() {
        if (pos_ < size_) return true;
        pos_ = 0;
        size_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        return size_ > 0;
    }
    bool failed() const { return std::ferror(file_) != 0; }
    bool atEnd() { return !ensure() && !failed(); }

    bool readExact(unsigned char* out, std::size_t count) {
        while (count > 0) {
            if (!ensure()) return false;
            const std::size_t n = std::min(count, size_ - pos_);
            std::memcpy(out, buffer_.data() + pos_, n);
            pos_ += n;
            out += n;
            count -= n;
        }
        return true;
    }

    ZSTD_inBuffer view() const { return {buffer_.data(), size_, pos_}; }
    void consumedTo(std::size_t pos) { pos_ = pos; }

private:
    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
};

// Fails with OutOfMemory instead of throwing.
bool sized(std::vector<char>& buffer, std::uint64_t size) {
    try {
        buffer.resize(static_cast<std::size_t>(size));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// What one segment header says, once read and checked against the bounds.
struct Segment {
    std::uint64_t oldOffset = 0;
    std::uint64_t oldLength = 0;
    std::uint64_t length = 0;
};

RebuildResult readSegmentHeader(Input& input, std::uint64_t oldSize, std::uint64_t room,
                                Segment& segment) {
    unsigned char header[8 + kPatchSegmentHeaderSize];
    if (!input.readExact(header, sizeof header)) {
        return input.failed() ? RebuildResult::Unreadable : RebuildResult::Damaged;
    }
    if (readLe32(header) != kPatchSegmentMagic || readLe32(header + 4) != kPatchSegmentHeaderSize ||
        std::memcmp(header + 8, kPatchSegmentTag, sizeof kPatchSegmentTag) != 0) {
        return RebuildResult::Damaged;
    }
    segment.oldOffset = readLe64(header + 12);
    segment.oldLength = readLe64(header + 20);
    segment.length = readLe64(header + 28);
    if (segment.length == 0 || segment.length > kMaxPatchSegment ||
        segment.oldLength > kMaxPatchWindow) {
        return RebuildResult::Damaged;
    }
    if (segment.oldOffset > oldSize || segment.oldLength > oldSize - segment.oldOffset) {
        return RebuildResult::OldUnreadable;
    }
    if (segment.length > room) return RebuildResult::TooLong;
    return RebuildResult::Done;
}

// The bytes of the old file that the segments refer to, one window at a time. The windows of
// consecutive segments overlap by most of their length, so what the last one held is kept and
// only the rest read: the old file is read about once, not once per segment.
class OldWindow {
public:
    // Holds exactly the old file's bytes [offset, offset + length). False when they cannot be
    // read or held (`outOfMemory` tells which).
    bool load(std::FILE* old, std::uint64_t offset, std::uint64_t length, bool& outOfMemory) {
        outOfMemory = false;
        std::uint64_t kept = 0;
        if (offset >= offset_ && offset < offset_ + bytes_.size()) {
            const std::uint64_t skip = offset - offset_;
            kept = std::min<std::uint64_t>(bytes_.size() - skip, length);
            std::memmove(bytes_.data(), bytes_.data() + skip, static_cast<std::size_t>(kept));
        }
        offset_ = offset;
        if (!sized(bytes_, length)) {
            bytes_.clear();
            outOfMemory = true;
            return false;
        }
        if (kept == length) return true;
        const bool read = platform::seekTo(old, static_cast<std::int64_t>(offset + kept)) &&
                          std::fread(bytes_.data() + kept, 1, static_cast<std::size_t>(length - kept),
                                     old) == length - kept;
        if (!read) bytes_.clear();  // nothing of it may be taken for the file's bytes later
        return read;
    }
    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<char> bytes_;
    std::uint64_t offset_ = 0;
};

// Decodes one frame into `out`, which must receive exactly its size.
RebuildResult decodeSegment(ZSTD_DCtx* context, Input& input, std::vector<char>& out) {
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    for (;;) {
        if (!input.ensure()) return input.failed() ? RebuildResult::Unreadable : RebuildResult::Damaged;
        ZSTD_inBuffer in = input.view();
        const std::size_t before = in.pos;
        const std::size_t outBefore = output.pos;
        const std::size_t left = ZSTD_decompressStream(context, &output, &in);
        input.consumedTo(in.pos);
        if (ZSTD_isError(left)) return RebuildResult::Damaged;
        if (left == 0) break;
        // A decoder that neither reads nor writes would never end.
        if (in.pos == before && output.pos == outBefore) return RebuildResult::Damaged;
    }
    return output.pos == out.size() ? RebuildResult::Done : RebuildResult::Damaged;
}

}  // namespace

const char* rebuildResultName(RebuildResult result) {
    switch (result) {
        case RebuildResult::Done: return "done";
        case RebuildResult::Damaged: return "damaged";
        case RebuildResult::TooLong: return "longer than the file";
        case RebuildResult::TooShort: return "shorter than the file";
        case RebuildResult::OldUnreadable: return "the old file does not fit it";
        case RebuildResult::Unreadable: return "unreadable";
        case RebuildResult::SinkRefused: return "not written";
        case RebuildResult::OutOfMemory: return "out of memory";
    }
    return "?";
}

RebuildResult applyPatch(const std::string& oldPath, const std::string& patchPath,
                         std::int64_t length, const ByteSink& sink) {
    if (length < 0) return RebuildResult::Damaged;
    const platform::FilePtr old = platform::openFile(oldPath, "rb");
    if (!old) return RebuildResult::OldUnreadable;
    const auto oldEnd = platform::seekToEnd(old.get());
    if (!oldEnd) return RebuildResult::OldUnreadable;
    const platform::FilePtr patch = platform::openFile(patchPath, "rb");
    if (!patch) return RebuildResult::Unreadable;
    const DCtx context(ZSTD_createDCtx());
    if (!context) return RebuildResult::OutOfMemory;
    if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kPatchWindowLog)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1))) {
        return RebuildResult::OutOfMemory;
    }

    Input input(patch.get());
    OldWindow window;
    std::vector<char> segmentBytes;
    const auto oldSize = static_cast<std::uint64_t>(*oldEnd);
    const auto total = static_cast<std::uint64_t>(length);
    std::uint64_t produced = 0;
    while (!input.atEnd()) {
        Segment segment;
        if (const RebuildResult header = readSegmentHeader(input, oldSize, total - produced, segment);
            header != RebuildResult::Done) {
            return header;
        }
        if (!sized(segmentBytes, segment.length)) return RebuildResult::OutOfMemory;
        if (bool outOfMemory = false; !window.load(old.get(), segment.oldOffset, segment.oldLength, outOfMemory)) {
            return outOfMemory ? RebuildResult::OutOfMemory : RebuildResult::OldUnreadable;
        }
        ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_only);
        if (ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), window.data(), window.size()))) {
            return RebuildResult::Damaged;
        }
        if (const RebuildResult decoded = decodeSegment(context.get(), input, segmentBytes);
            decoded != RebuildResult::Done) {
            return decoded;
        }
        if (!sink(segmentBytes.data(), segmentBytes.size())) return RebuildResult::SinkRefused;
        produced += segment.length;
    }
    if (input.failed()) return RebuildResult::Unreadable;
    return produced == total ? RebuildResult::Done : RebuildResult::TooShort;
}

RebuildResult unpackCopy(const std::string& packedPath, std::int64_t length, const ByteSink& sink) {
    if (length < 0) return RebuildResult::Damaged;
    const platform::FilePtr packed = platform::openFile(packedPath, "rb");
    if (!packed) return RebuildResult::Unreadable;
    const DCtx context(ZSTD_createDCtx());
    if (!context) return RebuildResult::OutOfMemory;
    if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kPackedWindowLog))) {
        return RebuildResult::OutOfMemory;
    }
    Input input(packed.get());
    std::vector<char> out;
    if (!sized(out, ZSTD_DStreamOutSize())) return RebuildResult::OutOfMemory;
    const auto total = static_cast<std::uint64_t>(length);
    std::uint64_t produced = 0;
    std::size_t left = 1;  // no frame seen yet: an empty copy is no copy
    while (input.ensure()) {
        ZSTD_inBuffer in = input.view();
        // A frame keeps its last byte until all of its output is out, so this loop sees its end.
        while (in.pos < in.size) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            left = ZSTD_decompressStream(context.get(), &output, &in);
            if (ZSTD_isError(left)) {
                // A window past the bound is what a bomb asks for: refused, never allocated.
                return RebuildResult::Damaged;
            }
            if (output.pos > total - produced) return RebuildResult::TooLong;
            if (output.pos > 0 && !sink(out.data(), output.pos)) return RebuildResult::SinkRefused;
            produced += output.pos;
        }
        input.consumedTo(in.pos);
    }
    if (input.failed()) return RebuildResult::Unreadable;
    if (left != 0) return RebuildResult::Damaged;  // cut inside a frame
    return produced == total ? RebuildResult::Done : RebuildResult::TooShort;
}

#include "tools/patch_maker.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include <zstd.h>

#include "platform/file_system.h"

namespace {

struct CCtxFree {
    void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};
using CCtx = std::unique_ptr<ZSTD_CCtx, CCtxFree>;

void appendLe(std::vector<char>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The smallest window log that covers `bytes`, within zstd's and the client's bounds.
int windowLogFor(std::uint64_t bytes, int most) {
    int log = 10;  // zstd's smallest window
    while (log < most && (std::uint64_t{1} << log) < bytes) ++log;
    return log;
}

// The new file being written; removed unless kept.
struct Output {
    std::string path;
    platform::FilePtr file;
    bool keep = false;
    ~Output() {
        file.reset();
        if (!keep && !path.empty()) platform::deleteFile(path);
    }
    bool write(const void* data, std::size_t size) {
        return size == 0 || std::fwrite(data, 1, size, file.get()) == size;
    }
    bool close() {
        const bool ok = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
        file.reset();
        return ok;
    }
};

bool openOutput(Output& output, const std::string& path, std::string& error) {
    output.file = platform::openFile(path, "wbx");
    if (!output.file) {
        error = "cannot write " + path;
        return false;
    }
    output.path = path;
    return true;
}

bool stopped(const std::atomic<bool>* interrupt, std::string& error) {
    if (interrupt == nullptr || !interrupt->load()) return false;
    error = kPatchMakingInterrupted;
    return true;
}

bool setParameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
    return !ZSTD_isError(ZSTD_CCtx_setParameter(context, parameter, value));
}

// Where the window for the segment at `offset` of `length` bytes starts in the old file: centred
// on the segment's place scaled by the sizes, kept inside the old file.
std::uint64_t windowStart(std::uint64_t offset, std::uint64_t length, std::uint64_t newSize,
                          std::uint64_t oldSize, std::uint64_t window) {
    if (newSize == 0 || window >= oldSize) return 0;
    const double scale = static_cast<double>(oldSize) / static_cast<double>(newSize);
    const double centre = (static_cast<double>(offset) + static_cast<double>(length) / 2) * scale;
    const double start = std::max(0.0, centre - static_cast<double>(window) / 2);
    return std::min(static_cast<std::uint64_t>(start), oldSize - window);
}

}  // namespace

namespace {

// makePatch, whose buffers may throw std::bad_alloc.
bool writePatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
                const PatchShape& shape, std::uint64_t& size, std::string& error) {
    if (shape.segment == 0 || shape.segment > kMaxPatchSegment || shape.window > kMaxPatchWindow) {
        error = "patch segment or window out of bounds";
        return false;
    }
    const platform::FilePtr old = platform::openFile(oldPath, "rb");
    const platform::FilePtr current = platform::openFile(newPath, "rb");
    if (!old || !current) {
        error = "cannot read " + (old ? newPath : oldPath);
        return false;
    }
    const auto oldEnd = platform::seekToEnd(old.get());
    const auto newEnd = platform::seekToEnd(current.get());
    if (!oldEnd || !newEnd || !platform::seekTo(current.get(), 0)) {
        error = "cannot read " + (oldEnd ? newPath : oldPath);
        return false;
    }
    const auto oldSize = static_cast<std::uint64_t>(*oldEnd);
    const auto newSize = static_cast<std::uint64_t>(*newEnd);
    const std::uint64_t windowSize = std::min(shape.window, oldSize);
    Output output;
    if (!openOutput(output, patchPath, error)) return false;
    const CCtx context(ZSTD_createCCtx());
    if (!context || !setParameter(context.get(), ZSTD_c_compressionLevel, shape.level) ||
        !setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1) ||
        !setParameter(context.get(), ZSTD_c_checksumFlag, 1)) {
        error = "cannot set up the compressor";
        return false;
    }
    std::vector<char> window, segment, frame, header;
    size = 0;
    for (std::uint64_t offset = 0; offset < newSize; offset += segment.size()) {
        if (stopped(shape.interrupt, error)) return false;
        const std::uint64_t length = std::min(shape.segment, newSize - offset);
        const std::uint64_t start = windowStart(offset, length, newSize, oldSize, windowSize);
        window.resize(static_cast<std::size_t>(windowSize));
        segment.resize(static_cast<std::size_t>(length));
        frame.resize(ZSTD_compressBound(static_cast<std::size_t>(length)));
        if (!platform::seekTo(old.get(), static_cast<std::int64_t>(start)) ||
            std::fread(window.data(), 1, window.size(), old.get()) != window.size()) {
            error = "cannot read " + oldPath;
            return false;
        }
        if (std::fread(segment.data(), 1, segment.size(), current.get()) != segment.size()) {
            error = "cannot read " + newPath;
            return false;
        }
        if (!setParameter(context.get(), ZSTD_c_windowLog,
                          windowLogFor(windowSize + length, kPatchWindowLog)) ||
            ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), window.data(), window.size()))) {
            error = "cannot set up the compressor";
            return false;
        }
        const std::size_t compressed =
            ZSTD_compress2(context.get(), frame.data(), frame.size(), segment.data(), segment.size());
        if (ZSTD_isError(compressed)) {
            error = std::string("cannot compress ") + newPath + ": " + ZSTD_getErrorName(compressed);
            return false;
        }
        header.clear();
        appendLe(header, kPatchSegmentMagic, 4);
        appendLe(header, kPatchSegmentHeaderSize, 4);
        header.insert(header.end(), kPatchSegmentTag, kPatchSegmentTag + sizeof kPatchSegmentTag);
        appendLe(header, start, 8);
        appendLe(header, windowSize, 8);
        appendLe(header, length, 8);
        if (!output.write(header.data(), header.size()) || !output.write(frame.data(), compressed)) {
            error = "cannot write " + patchPath;
            return false;
        }
        size += header.size() + compressed;
    }
    if (!output.close()) {
        error = "cannot write " + patchPath;
        return false;
    }
    output.keep = true;
    return true;
}

}  // namespace

bool makePatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
               const PatchShape& shape, std::uint64_t& size, std::string& error) {
    try {
        return writePatch(oldPath, newPath, patchPath, shape, size, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory for a patch segment of " + newPath;  // the partial patch is gone
        return false;
    }
}

bool makePackedCopy(const std::string& path, const std::string& packedPath, int level,
                    std::uint64_t& size, std::string& error, const std::atomic<bool>* interrupt) {
    const platform::FilePtr in = platform::openFile(path, "rb");
    const auto end = in ? platform::seekToEnd(in.get()) : std::nullopt;
    if (!end || !platform::seekTo(in.get(), 0)) {
        error = "cannot read " + path;
        return false;
    }
    Output output;
    if (!openOutput(output, packedPath, error)) return false;
    const auto length = static_cast<std::uint64_t>(*end);
    const CCtx context(ZSTD_createCCtx());
    if (!context || !setParameter(context.get(), ZSTD_c_compressionLevel, level) ||
        !setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1) ||
        !setParameter(context.get(), ZSTD_c_windowLog, windowLogFor(length, kPackedWindowLog)) ||
        !setParameter(context.get(), ZSTD_c_checksumFlag, 1) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context.get(), length))) {
        error = "cannot set up the compressor";
        return false;
    }
    std::vector<char> input(1 << 20);
    std::vector<char> out(ZSTD_CStreamOutSize());
    size = 0;
    for (;;) {
        if (stopped(interrupt, error)) return false;
        const std::size_t n = std::fread(input.data(), 1, input.size(), in.get());
        if (n == 0 && std::ferror(in.get())) {
            error = "cannot read " + path;
            return false;
        }
        const ZSTD_EndDirective mode = n == 0 ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer source{input.data(), n, 0};
        std::size_t left = 0;
        do {
            ZSTD_outBuffer sink{out.data(), out.size(), 0};
            left = ZSTD_compressStream2(context.get(), &sink, &source, mode);
            if (ZSTD_isError(left)) {
                error = std::string("cannot compress ") + path + ": " + ZSTD_getErrorName(left);
                return false;
            }
            if (!output.write(out.data(), sink.pos)) {
                error = "cannot write " + packedPath;
                return false;
            }
            size += sink.pos;
        } while (mode == ZSTD_e_end ? left != 0 : source.pos < source.size);
        if (mode == ZSTD_e_end) break;
    }
    if (!output.close()) {
        error = "cannot write " + packedPath;
        return false;
    }
    output.keep = true;
    return true;
}

#include "tests/ui/test_images.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/ui/resources.h"

namespace uitest {
namespace {

// Resources must outlive the process; the few test images are simply kept.
void keep(std::string_view type, int number, std::vector<std::byte> bytes) {
    static auto* kept = new std::deque<std::vector<std::byte>>;
    kept->push_back(std::move(bytes));
    ui::registerResource(type, number, std::span<const std::byte>(kept->back()));
}

// GIF image data, LZW with 2-bit codes: a clear code before every two pixels keeps the table from
// growing, so every code stays 3 bits wide. Each index is below 4.
std::vector<std::uint8_t> lzw(const std::vector<std::uint8_t>& indices) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    auto put = [&](std::uint32_t code) {
        acc |= code << bits;
        bits += 3;
        while (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i % 2 == 0) put(4);  // clear
        put(indices[i]);
    }
    put(5);  // end
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc));
    return out;
}

// One frame of a GIF as it is stored: its rectangle of the image, its delay, how it leaves the
// screen for the next (1 keep, 2 clear its place, 3 restore what was before it) and its pixels
// as indices, (x, y) within the rectangle.
struct FrameSpec {
    int left, top, width, height, delayCs, disposal;
    std::function<std::uint8_t(int x, int y)> pixel;
};

// A GIF that loops for ever with a 4-colour table, `transparentIndex` transparent when >= 0.
void registerGifFrames(std::string_view type, int number, int width, int height, const std::uint32_t (&palette)[4],
                       int transparentIndex, const std::vector<FrameSpec>& frames) {
    std::vector<std::uint8_t> g;
    auto u8 = [&](int v) { g.push_back(static_cast<std::uint8_t>(v)); };
    auto u16 = [&](int v) {
        u8(v & 0xFF);
        u8(v >> 8);
    };
    for (char c : std::string_view("GIF89a")) u8(c);
    u16(width);
    u16(height);
    u8(0xF1);  // global colour table of 4 entries
    u8(0);
    u8(0);
    for (std::uint32_t rgb : palette) {
        u8(static_cast<int>(rgb >> 16) & 0xFF);
        u8(static_cast<int>(rgb >> 8) & 0xFF);
        u8(static_cast<int>(rgb) & 0xFF);
    }
    // Loop for ever.
    u8(0x21);
    u8(0xFF);
    u8(11);
    for (char c : std::string_view("NETSCAPE2.0")) u8(c);
    u8(3);
    u8(1);
    u16(0);
    u8(0);
    for (const FrameSpec& frame : frames) {
        u8(0x21);
        u8(0xF9);
        u8(4);
        u8(frame.disposal << 2 | (transparentIndex >= 0 ? 1 : 0));
        u16(frame.delayCs);
        u8(std::max(0, transparentIndex));
        u8(0);
        u8(0x2C);
        u16(frame.left);
        u16(frame.top);
        u16(frame.width);
        u16(frame.height);
        u8(0);
        u8(2);  // minimum code size
        std::vector<std::uint8_t> indices;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) indices.push_back(frame.pixel(x, y));
        }
        const auto data = lzw(indices);
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            u8(static_cast<int>(n));
            g.insert(g.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        u8(0);
    }
    u8(0x3B);
    std::vector<std::byte> bytes(g.size());
    std::memcpy(bytes.data(), g.data(), g.size());
    keep(type, number, std::move(bytes));
}

// A GIF of whole frames; frame f's pixel (x, y) is the index pixel(f, x, y). With
// `transparentIndex` >= 0 that index is transparent and each frame replaces the one before;
// otherwise each frame is drawn over the one before.
void registerGifOf(std::string_view type, int number, int width, int height, const std::uint32_t (&palette)[4],
                   const std::vector<int>& delaysCs, int transparentIndex,
                   const std::function<std::uint8_t(int frame, int x, int y)>& pixel) {
    std::vector<FrameSpec> frames;
    for (std::size_t f = 0; f < delaysCs.size(); ++f) {
        frames.push_back({0, 0, width, height, delaysCs[f], transparentIndex >= 0 ? 2 : 1,
                          [&pixel, f](int x, int y) { return pixel(static_cast<int>(f), x, y); }});
    }
    registerGifFrames(type, number, width, height, palette, transparentIndex, frames);
}

}  // namespace

void useOffscreenVideo() {
#if !defined(_WIN32)
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
#endif
}

void registerPng(std::string_view type, int number, int width, int height,
                 const std::function<std::uint32_t(int x, int y)>& pixel) {
    // 8-bit RGBA, every row unfiltered, one deflate stream.
    std::vector<unsigned char> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t argb = pixel(x, y);
            for (int shift : {16, 8, 0, 24}) raw.push_back(static_cast<unsigned char>(argb >> shift));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) throw std::runtime_error("no PNG");
    packed.resize(packedSize);

    std::vector<std::byte> png;
    auto put = [&](const void* data, std::size_t n) {
        const auto* bytes = static_cast<const std::byte*>(data);
        png.insert(png.end(), bytes, bytes + n);
    };
    auto u32 = [](std::uint32_t v) {
        return std::array<unsigned char, 4>{static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    };
    auto chunk = [&](const char* name, const std::vector<unsigned char>& data) {
        put(u32(static_cast<std::uint32_t>(data.size())).data(), 4);
        std::vector<unsigned char> body(name, name + 4);
        body.insert(body.end(), data.begin(), data.end());
        put(body.data(), body.size());
        put(u32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())))).data(), 4);
    };
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put(signature, sizeof signature);
    std::vector<unsigned char> header;
    for (std::uint32_t v : {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}) {
        const auto b = u32(v);
        header.insert(header.end(), b.begin(), b.end());
    }
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    keep(type, number, std::move(png));
}

void registerGif(std::string_view type, int number, int width, int height, const std::vector<GifFrame>& frames) {
    std::uint32_t palette[4] = {};
    std::vector<int> delays;
    for (std::size_t f = 0; f < frames.size() && f < 4; ++f) {
        palette[f] = frames[f].rgb;
        delays.push_back(frames[f].delayCs);
    }
    registerGifOf(type, number, width, height, palette, delays, -1,
                  [](int frame, int, int) { return static_cast<std::uint8_t>(frame); });
}

void registerFixtureImages() {
    static const bool done = [] {
        registerPng("PNG", 900, 40, 20, [](int x, int) { return x < 20 ? 0xFFFF0000u : 0x800000FFu; });
        registerGif("GIF", 901, 8, 8, {{0x0000FF, 10}, {0x00FF00, 30}, {0xFF0000, 20}});
        // A backdrop whose every pixel tells its place, half transparent.
        registerPng("PNG", 902, 240, 60, [](int x, int y) {
            return 0x80000040u | static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y * 4) << 8;
        });
        // Three frames of 100 ms, each a different bar (yellow, cyan, magenta) on a transparent ground.
        const std::uint32_t bars[4] = {0xFFFF00, 0x00FFFF, 0xFF00FF, 0};
        registerGifOf("GIF", 903, 96, 32, bars, {10, 10, 10}, 3, [](int frame, int x, int y) {
            return static_cast<std::uint8_t>(x >= frame * 32 + 2 && x < frame * 32 + 9 && y >= 4 && y < 28 ? frame : 3);
        });
        // Stored frames smaller than the image, each left differently: a blue ground kept, a red
        // square at (2, 2) restored to what was before it, a green one at (6, 2) cleared, a red
        // one at (0, 0) kept. Index 3 is transparent.
        const std::uint32_t colours[4] = {0x0000FF, 0xFF0000, 0x00FF00, 0};
        auto filled = [](std::uint8_t index) { return [index](int, int) { return index; }; };
        registerGifFrames("GIF", 904, 12, 8, colours, 3,
                          {{0, 0, 12, 8, 10, 1, filled(0)},
                           {2, 2, 4, 4, 10, 3, filled(1)},
                           {6, 2, 4, 4, 10, 2, filled(2)},
                           {0, 0, 2, 2, 10, 1, filled(1)}});
        return true;
    }();
    (void)done;
}

}  // namespace uitest

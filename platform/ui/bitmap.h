#pragma once
// Pixels in memory, as the toolkit composes its frames: row by row, each pixel 0xAARRGGBB with
// the colour premultiplied by its alpha (so a pixel is its colour as shown over black, and alpha 0
// is nothing painted). The same layout as a top-down 32-bit Windows DIB with per-pixel alpha, and
// as SDL's ARGB8888 surfaces.
//
// Plain functions on plain values; nothing here allocates except where a Bitmap is made. Any
// thread, one writer at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ui {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The part both rectangles cover (empty when none).
Rect intersection(const Rect& a, const Rect& b);
// The smallest rectangle that holds both (an empty one counts for nothing).
Rect unionOf(const Rect& a, const Rect& b);

struct Bitmap {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // width * height, premultiplied ARGB

    Bitmap() = default;
    Bitmap(int w, int h) : width(w > 0 ? w : 0), height(h > 0 ? h : 0), pixels(static_cast<std::size_t>(width) * height) {}

    bool empty() const { return width == 0 || height == 0; }
    Rect bounds() const { return {0, 0, width, height}; }
    std::uint32_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    const std::uint32_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width; }
};

// A colour given straight (0xAARRGGBB, as skins and decoders give it) in premultiplied form.
std::uint32_t premultiply(std::uint32_t straight);

// Fills the rectangle (within `clip` and the bitmap) with the premultiplied pixel, replacing what
// is there.
void fillRect(Bitmap& target, const Rect& rect, std::uint32_t pixel, const Rect& clip);

// Draws `image` scaled to `dest` (nearest pixel when the sizes differ) over what `target` holds,
// within `clip`: source over, premultiplied.
void blendImage(Bitmap& target, const Bitmap& image, const Rect& dest, const Rect& clip);

// Copies a w×h block from `from` at (fromX, fromY) to `to` at (toX, toY), replacing what is there.
// The block must lie within both.
void copyPixels(const Bitmap& from, int fromX, int fromY, Bitmap& to, int toX, int toY, int w, int h);

}  // namespace ui

/*
 * Does integer pixel arithmetic on premultiplied ARGB and the rectangle clipping that keeps it in
 * bounds. Filling and blending first cut their rectangle to the clip and the target, so their row
 * loops need no bounds checks; copying leaves that to the caller. Blending passes each pixel
 * through one source-over step, which relies on both sides being premultiplied.
 */
#include "platform/ui/bitmap.h"

#include <algorithm>
#include <cstring>

namespace ui {
namespace {

// x * a / 255, rounded, for two 8-bit channels at once (in bits 0-7 and 16-23).
inline std::uint32_t scalePair(std::uint32_t pair, std::uint32_t a) {
    // Each product is at most 255 * 255, so even with the rounding terms a channel stays within
    // its 16 bits and cannot carry into the other. Example: 128 * 128 + 128 = 16512, plus 64,
    // shifted by 8 gives 64.
    std::uint32_t t = pair * a + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Source over destination, both premultiplied.
inline std::uint32_t over(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t sa = s >> 24;
    if (sa == 0xFF) return s;
    if (sa == 0) return d;
    const std::uint32_t keep = 0xFF - sa;
    // No channel overflows: a premultiplied source channel is at most sa, and the scaled
    // destination at most 255 - sa.
    return s + (scalePair(d & 0x00FF00FFu, keep) | scalePair((d >> 8) & 0x00FF00FFu, keep) << 8);
}

}  // namespace

Rect intersection(const Rect& a, const Rect& b) {
    const Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return r.empty() ? Rect{} : r;
}

Rect unionOf(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

std::uint32_t premultiply(std::uint32_t straight) {
    const std::uint32_t a = straight >> 24;
    if (a == 0xFF) return straight;
    return a << 24 | scalePair(straight & 0x00FF00FFu, a) | scalePair((straight >> 8) & 0xFFu, a) << 8;
}

void fillRect(Bitmap& target, const Rect& rect, std::uint32_t pixel, const Rect& clip) {
    const Rect r = intersection(intersection(rect, clip), target.bounds());
    for (int y = r.top; y < r.bottom; ++y) std::fill(target.row(y) + r.left, target.row(y) + r.right, pixel);
}

void blendImage(Bitmap& target, const Bitmap& image, const Rect& dest, const Rect& clip) {
    if (image.empty() || dest.empty()) return;
    const Rect r = intersection(intersection(dest, clip), target.bounds());
    if (r.empty()) return;
    const bool sameSize = image.width == dest.width() && image.height == dest.height();
    for (int y = r.top; y < r.bottom; ++y) {
        // Scaling counts from dest's own corner, not the clipped one, so a partial paint picks the
        // same source pixels as a full one. Two image rows over five give 0, 0, 0, 1, 1.
        const int sy = sameSize ? y - dest.top
                                : static_cast<int>(static_cast<long long>(y - dest.top) * image.height / dest.height());
        const std::uint32_t* from = image.row(sy);
        std::uint32_t* to = target.row(y);
        if (sameSize) {
            const std::uint32_t* s = from + (r.left - dest.left);
            for (int x = r.left; x < r.right; ++x, ++s) to[x] = over(*s, to[x]);
        } else {
            for (int x = r.left; x < r.right; ++x) {
                const auto sx = static_cast<int>(static_cast<long long>(x - dest.left) * image.width / dest.width());
                to[x] = over(from[sx], to[x]);
            }
        }
    }
}

// Nothing is clipped here, and memcpy requires that source and destination rows do not overlap.
void copyPixels(const Bitmap& from, int fromX, int fromY, Bitmap& to, int toX, int toY, int w, int h) {
    const auto bytes = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y) std::memcpy(to.row(toY + y) + toX, from.row(fromY + y) + fromX, bytes);
}

}  // namespace ui

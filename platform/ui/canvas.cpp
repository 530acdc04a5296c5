/*
 * Turns "TYPE:number" keys into resource bytes and bitmaps, looks up loaded images and fonts, and
 * draws them through a clip. The canvas hands its clip to the bitmap functions with each call, so
 * drawing outside it has no effect. Missing images or fonts make a draw do nothing.
 */
#include "platform/ui/canvas.h"

#include <charconv>

#include "platform/ui/image_codec.h"
#include "platform/ui/label.h"
#include "platform/ui/resources.h"

namespace ui {

bool parseImageKey(std::string_view key, std::string& type, int& number) {
    const auto colon = key.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == key.size()) return false;
    const std::string_view digits = key.substr(colon + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Digits must run to the end: "PNG:12x" fails, and so does "PNG:-1". On failure `number` may
    // already have changed, while `type` is untouched.
    if (ec != std::errc() || end != digits.data() + digits.size() || number < 0) return false;
    type = key.substr(0, colon);
    return true;
}

std::span<const std::byte> imageResourceBytes(std::string_view key) {
    std::string type;
    int number = 0;
    if (!parseImageKey(key, type, number)) return {};
    return findResource(type, number);
}

std::optional<Bitmap> decodeImageResource(std::string_view key, std::string& error) {
    const auto bytes = imageResourceBytes(key);
    if (bytes.empty()) {
        error = "no resource " + std::string(key);
        return std::nullopt;
    }
    return decodeImage(bytes, error);
}

// Tries the index, then the default font, then the lowest index loaded; null only if there are no
// fonts or the chosen entry holds none.
Font* CPaintManagerUI::Resources::font(int index) const {
    auto it = fonts.find(index);
    if (it == fonts.end()) it = fonts.find(defaultFont);
    if (it == fonts.end()) return fonts.empty() ? nullptr : fonts.begin()->second.get();
    return it->second.get();
}

const Bitmap* CPaintManagerUI::Resources::image(std::string_view key) const {
    auto it = images.find(key);
    return it == images.end() ? nullptr : &it->second;
}

void Canvas::drawImage(const Bitmap* image, const Rect& dest) {
    if (image != nullptr) blendImage(target_, *image, dest, clip_);
}

void Canvas::drawImage(std::string_view key, const Rect& dest) { drawImage(resources_.image(key), dest); }

bool Canvas::reaches(const Rect& rect) const { return !intersection(rect, clip_).empty(); }

// The empty check matters: an all-zero rectangle would equal the empty intersection and count as
// covered.
bool Canvas::paintsWhole(const Rect& rect) const { return !rect.empty() && intersection(rect, clip_) == rect; }

void Canvas::fill(std::uint32_t argb, const Rect& rect) { fillRect(target_, rect, premultiply(argb), clip_); }

void Canvas::drawText(int font, std::string_view text, std::uint32_t argb, const Rect& rect, unsigned style) {
    if (text.empty() || rect.empty() || !reaches(rect)) return;  // nothing, or not being painted
    Font* f = resources_.font(font);
    if (f == nullptr) return;
    // The text is rendered to a bitmap of its own first, which is why the early return above
    // spares work for parts not being painted.
    const Bitmap line = renderTextLine(*f, text, argb & 0xFFFFFFu);
    if (line.empty()) return;
    int x = rect.left;
    switch (style & 3u) {
        case DT_CENTER: x = rect.left + (rect.width() - line.width) / 2; break;
        case DT_RIGHT: x = rect.right - line.width; break;
        default: break;
    }
    const int y = rect.top + (rect.height() - line.height) / 2;
    blendImage(target_, line, Rect{x, y, x + line.width, y + line.height}, intersection(rect, clip_));
}

}  // namespace ui

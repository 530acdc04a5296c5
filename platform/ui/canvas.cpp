/*
 * Decodes embedded images and draws images, colour fills and text into an SDL surface. decodeImage
 * turns a key into an ARGB surface, Resources hands out stored surfaces and fonts, and Canvas
 * looks them up there when it draws. The target's clip rectangle is shared state: it limits what a
 * paint changes, lets images and text outside it be skipped early, and is narrowed and put back
 * around text.
 */
#include "platform/ui/canvas.h"

#include <SDL_image.h>

#include <charconv>

#include "platform/ui/label.h"
#include "platform/ui/resources.h"

namespace ui {

// type is written only on success, but number may change even when the result is false: "PNG:12x"
// leaves 12 in it.
bool parseImageKey(std::string_view key, std::string& type, int& number) {
    const auto colon = key.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == key.size()) return false;
    const std::string_view digits = key.substr(colon + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size() || number < 0) return false;
    type = key.substr(0, colon);
    return true;
}

SurfacePtr decodeImage(std::string_view key) {
    std::string type;
    int number = 0;
    if (!parseImageKey(key, type, number)) return nullptr;
    const auto bytes = findResource(type, number);
    if (bytes.empty()) return nullptr;
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (rw == nullptr) return nullptr;
    // The 1 makes the loader close rw, on failure too. rw reads straight from bytes without a
    // copy, so the resource must stay in place until this returns.
    SurfacePtr raw(IMG_Load_RW(rw, 1));
    if (!raw) return nullptr;
    SurfacePtr argb(SDL_ConvertSurfaceFormat(raw.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    if (argb) SDL_SetSurfaceBlendMode(argb.get(), SDL_BLENDMODE_BLEND);
    return argb;
}

TTF_Font* CPaintManagerUI::Resources::font(int index) const {
    auto it = fonts.find(index);
    // With fonts 0 and 2 loaded and defaultFont still -1, index 5 ends up with font 0, the lowest
    // index in the map.
    if (it == fonts.end()) it = fonts.find(defaultFont);
    if (it == fonts.end()) return fonts.empty() ? nullptr : fonts.begin()->second.get();
    return it->second.get();
}

SDL_Surface* CPaintManagerUI::Resources::image(std::string_view key) const {
    auto it = images.find(key);
    return it == images.end() ? nullptr : it->second.get();
}

void blendImage(SDL_Surface* target, SDL_Surface* image, const Rect& dest) {
    if (image == nullptr || dest.width() <= 0 || dest.height() <= 0) return;
    SDL_Rect to{dest.left, dest.top, dest.width(), dest.height()};
    if (SDL_HasIntersection(&to, &target->clip_rect) == SDL_FALSE) return;
    if (image->w == to.w && image->h == to.h) {
        SDL_BlitSurface(image, nullptr, target, &to);
    } else {
        SDL_BlitScaled(image, nullptr, target, &to);
    }
}

void Canvas::drawImage(SDL_Surface* image, const Rect& dest) { blendImage(target_, image, dest); }

bool Canvas::reaches(const Rect& rect) const {
    const SDL_Rect r{rect.left, rect.top, rect.width(), rect.height()};
    return SDL_HasIntersection(&r, &target_->clip_rect) == SDL_TRUE;
}

bool Canvas::paintsWhole(const Rect& rect) const {
    const SDL_Rect& clip = target_->clip_rect;
    // Right and bottom edges are exclusive, so a rectangle from 0 to 100 just fits a clip that
    // starts at 0 and is 100 wide.
    return rect.width() > 0 && rect.height() > 0 && rect.left >= clip.x && rect.top >= clip.y &&
           rect.right <= clip.x + clip.w && rect.bottom <= clip.y + clip.h;
}

void Canvas::drawImage(std::string_view key, const Rect& dest) { drawImage(resources_.image(key), dest); }

void Canvas::fill(std::uint32_t argb, const Rect& rect) {
    SDL_Rect r{rect.left, rect.top, rect.width(), rect.height()};
    SDL_FillRect(target_, &r, argb);  // the target is ARGB8888, so the value is the pixel
}

void Canvas::drawText(int font, std::string_view text, std::uint32_t argb, const Rect& rect, unsigned style) {
    if (text.empty() || rect.width() <= 0 || rect.height() <= 0) return;
    const SDL_Rect box{rect.left, rect.top, rect.width(), rect.height()};
    if (SDL_HasIntersection(&box, &target_->clip_rect) == SDL_FALSE) return;  // not being painted
    TTF_Font* f = resources_.font(font);
    if (f == nullptr) return;
    // The view need not end in a zero byte, which the renderer requires.
    const std::string line(text);
    const SDL_Color colour{static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8), static_cast<Uint8>(argb), 255};
    SurfacePtr rendered(TTF_RenderUTF8_Blended(f, line.c_str(), colour));
    if (!rendered) return;
    int x = rect.left;
    switch (style & 3u) {
        case DT_CENTER: x = rect.left + (rect.width() - rendered->w) / 2; break;
        case DT_RIGHT: x = rect.right - rendered->w; break;
        default: break;
    }
    // A box 20 high and text 14 high give an offset of 3. Text taller than the box gets a negative
    // offset and is cut at top and bottom by the clip.
    const int y = rect.top + (rect.height() - rendered->h) / 2;
    SDL_Rect clip{rect.left, rect.top, rect.width(), rect.height()};
    SDL_Rect old;
    SDL_GetClipRect(target_, &old);
    SDL_Rect both;
    // Text must stay inside both its own box and the area being painted, so the clip becomes their
    // overlap.
    if (SDL_IntersectRect(&clip, &old, &both) == SDL_TRUE) {
        SDL_SetClipRect(target_, &both);
        SDL_Rect to{x, y, rendered->w, rendered->h};
        SDL_BlitSurface(rendered.get(), nullptr, target_, &to);
    }
    // Later drawing in the same paint relies on the earlier clip, so it is put back whether or not
    // text was drawn.
    SDL_SetClipRect(target_, &old);
}

}  // namespace ui

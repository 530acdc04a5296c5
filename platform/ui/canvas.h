#pragma once
// Drawing into a frame, and the decoded images and opened fonts that drawing uses. Internal to the
// toolkit; the window's thread, with the paint manager's lock held.

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/control.h"
#include "platform/ui/paint_manager.h"

namespace ui {

struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;

struct FontClose {
    void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};
using FontPtr = std::unique_ptr<TTF_Font, FontClose>;

// Decodes an embedded image ("TYPE:number") to 32-bit ARGB with alpha blending on; none when the
// resource is missing or cannot be decoded.
SurfacePtr decodeImage(std::string_view key);

// Splits "TYPE:number"; false when the text has another form.
bool parseImageKey(std::string_view key, std::string& type, int& number);

struct CPaintManagerUI::Resources {
    std::map<std::string, SurfacePtr, std::less<>> images;
    std::map<int, FontPtr> fonts;
    int defaultFont = -1;

    TTF_Font* font(int index) const;  // the default font for -1 or an unknown index; may be none
    SDL_Surface* image(std::string_view key) const;
};

// Draws the image scaled to the rectangle, blended over what is in `target` (within its clip).
void blendImage(SDL_Surface* target, SDL_Surface* image, const Rect& dest);

class Canvas {
public:
    Canvas(SDL_Surface* target, const CPaintManagerUI::Resources& resources) : target_(target), resources_(resources) {}

    // Draws the image scaled to the rectangle, blended over what is there.
    void drawImage(SDL_Surface* image, const Rect& dest);
    void drawImage(std::string_view key, const Rect& dest);

    // Fills the rectangle with the colour, replacing what is there.
    void fill(std::uint32_t argb, const Rect& rect);

    // One line of text, vertically centred, aligned by style (DT_LEFT/CENTER/RIGHT), clipped to
    // the rectangle; colour alpha is ignored.
    void drawText(int font, std::string_view text, std::uint32_t argb, const Rect& rect, unsigned style);

    SDL_Surface* target() const { return target_; }
    // True when this paint reaches every pixel of the rectangle: it lies within the target and
    // its clip.
    bool paintsWhole(const Rect& rect) const;
    // True when this paint reaches any pixel of the rectangle.
    bool reaches(const Rect& rect) const;

private:
    SDL_Surface* target_;
    const CPaintManagerUI::Resources& resources_;
};

}  // namespace ui

#pragma once
// Text in the skin's fonts, drawn by the platform's text rendering: SDL2_ttf with faces found
// through fontconfig (posix/text_renderer_sdl.cpp), GDI on Windows (win32/text_renderer_win.cpp).
// Internal to the toolkit.
//
// A face that is not installed falls back to one that covers Chinese, since the skin's texts are
// Chinese. Threads: a font is used by one thread at a time (the paint manager's lock).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/bitmap.h"

namespace ui {

struct Font;  // the platform's opened font
struct FontClose {
    void operator()(Font* font) const;
};
using FontPtr = std::unique_ptr<Font, FontClose>;

// The face at the size (pixel height of the em); none with `error` when no face can be had.
FontPtr openFont(std::string_view face, int size, std::string& error);

// One line of UTF-8 text in the colour (0xRRGGBB; alpha is ignored: text is drawn opaque),
// antialiased, premultiplied, as high as the font's line. Empty for an empty text or one that
// cannot be drawn.
Bitmap renderTextLine(Font& font, std::string_view text, std::uint32_t rgb);

}  // namespace ui

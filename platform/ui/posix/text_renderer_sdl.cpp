// Text through SDL2_ttf, in faces that fontconfig finds.
#include "platform/ui/text_renderer.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <mutex>

#include "platform/ui/posix/fonts.h"
#include "platform/ui/posix/sdl_bitmap.h"

namespace ui {

// Owns the SDL2_ttf font; FontClose releases both it and this wrapper.
struct Font {
    TTF_Font* font = nullptr;
};

void FontClose::operator()(Font* font) const {
    if (font->font != nullptr) TTF_CloseFont(font->font);
    delete font;
}

namespace {

// Starts SDL2_ttf once per process. A failure is remembered rather than retried, so each later
// call returns the same message; on success error is cleared.
bool startFonts(std::string& error) {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        if (TTF_Init() != 0) failure = std::string("cannot start the font renderer: ") + TTF_GetError();
    });
    error = failure;
    return failure.empty();
}

}  // namespace

FontPtr openFont(std::string_view face, int size, std::string& error) {
    if (!startFonts(error)) return nullptr;
    const auto file = findFontFile(face);
    if (!file) {
        error = "no font for the face " + std::string(face);
        return nullptr;
    }
    // The index picks the face within a collection file; a file with a single face uses 0.
    TTF_Font* opened = TTF_OpenFontIndex(file->path.c_str(), size, file->index);
    if (opened == nullptr) {
        error = "cannot open the font " + file->path + ": " + TTF_GetError();
        return nullptr;
    }
    return FontPtr(new Font{opened});
}

Bitmap renderTextLine(Font& font, std::string_view text, std::uint32_t rgb) {
    if (text.empty()) return {};
    // SDL2_ttf wants a terminated string, which a view does not promise, hence the copy.
    const std::string line(text);
    // The casts keep the low byte: 0x2B579A gives red 0x2B, green 0x57 and blue 0x9A, and bits
    // above 24 are ignored.
    const SDL_Color colour{static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb), 255};
    SurfacePtr rendered(TTF_RenderUTF8_Blended(font.font, line.c_str(), colour));
    if (!rendered) return {};
    // The blended rendering has straight alpha, which bitmapFromSurface premultiplies. A failure
    // at either step gives an empty bitmap and no error.
    return bitmapFromSurface(rendered.get()).value_or(Bitmap());
}

}  // namespace ui

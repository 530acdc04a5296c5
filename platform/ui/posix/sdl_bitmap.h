#pragma once
// SDL surfaces as the toolkit's bitmaps. Internal to the POSIX backend; any thread.

#include <SDL.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/ui/bitmap.h"

namespace ui {

struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;

// A still image as SDL2_image decodes it, straight alpha; none with `error` when the bytes are
// no image it reads (image_codec_sdl.cpp). For what SDL itself takes, such as a window's icon.
SurfacePtr decodeSurface(std::span<const std::byte> bytes, std::string& error);

// Any surface, straight alpha as SDL keeps it, as premultiplied pixels; none when SDL cannot
// convert it.
inline std::optional<Bitmap> bitmapFromSurface(SDL_Surface* surface) {
    SurfacePtr argb(SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0));
    if (!argb) return std::nullopt;
    Bitmap bitmap(argb->w, argb->h);
    for (int y = 0; y < bitmap.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const Uint8*>(argb->pixels) +
                                                                 static_cast<std::size_t>(y) * argb->pitch);
        std::uint32_t* to = bitmap.row(y);
        for (int x = 0; x < bitmap.width; ++x) to[x] = premultiply(row[x]);
    }
    return bitmap;
}

}  // namespace ui

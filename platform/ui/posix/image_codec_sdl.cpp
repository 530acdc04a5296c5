// Images through SDL2_image: PNG for stills, every frame of a GIF already composed.
#include "platform/ui/image_codec.h"

#include <SDL.h>
#include <SDL_image.h>

#include <mutex>

#include "platform/ui/posix/sdl_bitmap.h"

namespace ui {
namespace {

// The PNG loader starts once per process, however many threads decode first at the same moment;
// call_once holds the others until that call has returned.
void startDecoders() {
    static std::once_flag once;
    std::call_once(once, [] { IMG_Init(IMG_INIT_PNG); });
}

// Reads the bytes in place, without a copy, so they must stay alive until the reader is closed.
// Empty input gives null with SDL's error set, which the callers pass on.
SDL_RWops* reader(std::span<const std::byte> bytes) {
    return SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
}

std::optional<Bitmap> toBitmap(SDL_Surface* surface, std::string& error) {
    std::optional<Bitmap> bitmap = bitmapFromSurface(surface);
    if (!bitmap) error = SDL_GetError();
    return bitmap;
}

}  // namespace

SurfacePtr decodeSurface(std::span<const std::byte> bytes, std::string& error) {
    startDecoders();
    SDL_RWops* rw = reader(bytes);
    if (rw == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    // The 1 hands rw to SDL2_image, which closes it on success and on failure alike, so no path
    // here frees it.
    SurfacePtr surface(IMG_Load_RW(rw, 1));
    if (!surface) error = IMG_GetError();
    return surface;
}

std::optional<Bitmap> decodeImage(std::span<const std::byte> bytes, std::string& error) {
    const SurfacePtr raw = decodeSurface(bytes, error);
    if (!raw) return std::nullopt;
    return toBitmap(raw.get(), error);
}

std::optional<Animation> decodeAnimation(std::span<const std::byte> bytes, std::string& error) {
    startDecoders();
    SDL_RWops* rw = reader(bytes);
    if (rw == nullptr) {
        error = SDL_GetError();
        return std::nullopt;
    }
    IMG_Animation* decoded = IMG_LoadAnimation_RW(rw, 1);
    if (decoded == nullptr) {
        error = IMG_GetError();
        return std::nullopt;
    }
    Animation animation;
    animation.width = decoded->w;
    animation.height = decoded->h;
    for (int i = 0; i < decoded->count; ++i) {
        std::optional<Bitmap> frame = toBitmap(decoded->frames[i], error);
        // A frame that will not convert ends the copy, and the frames before it are kept.
        if (!frame) break;
        animation.frames.push_back(std::move(*frame));
        // One delay goes in for each frame, so both lists keep the same length; a missing or
        // negative delay becomes 0.
        animation.delays.emplace_back(decoded->delays != nullptr ? std::max(0, decoded->delays[i]) : 0);
    }
    IMG_FreeAnimation(decoded);
    if (animation.frames.empty()) {
        if (error.empty()) error = "the animation has no frame";
        return std::nullopt;
    }
    return animation;
}

}  // namespace ui

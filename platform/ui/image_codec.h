#pragma once
// Decoding the program's images with the platform's codecs: SDL2_image (posix/image_codec_sdl.cpp),
// the Windows Imaging Component (win32/image_codec_win.cpp). Internal to the toolkit; any thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/bitmap.h"

namespace ui {

// A still image (PNG and whatever else the codecs read), premultiplied; none with `error` when
// the bytes are no image the codecs read.
std::optional<Bitmap> decodeImage(std::span<const std::byte> bytes, std::string& error);

// An animation (GIF): every frame whole, as it is shown (earlier frames and their disposal
// already applied), all of the animation's size, each with its delay (zero when the file gives
// none). At least one frame; none with `error` otherwise.
struct Animation {
    int width = 0, height = 0;
    std::vector<Bitmap> frames;
    std::vector<std::chrono::milliseconds> delays;
};
std::optional<Animation> decodeAnimation(std::span<const std::byte> bytes, std::string& error);

}  // namespace ui

#pragma once
// Small images for the toolkit's tests, made in memory and registered as resources.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace uitest {

// Switches SDL to its offscreen driver (no display needed). Call before any window is made.
void useOffscreenVideo();

// A PNG of the size whose pixels (0xAARRGGBB) come from `pixel`, registered as (type, number).
void registerPng(std::string_view type, int number, int width, int height,
                 const std::function<std::uint32_t(int x, int y)>& pixel);

// An animated GIF that loops for ever: every frame fills the whole image with one colour
// (0xRRGGBB) and is shown for its delay in hundredths of a second. Registered as (type, number).
struct GifFrame {
    std::uint32_t rgb;
    int delayCs;
};
void registerGif(std::string_view type, int number, int width, int height, const std::vector<GifFrame>& frames);

// The images the fixture skins use: PNG 900, 40x20, left half opaque red, right half
// half-transparent blue; GIF 901, 8x8, blue for 100 ms, green for 300 ms, red for 200 ms; PNG 902,
// 240x60, half transparent, a different colour at every place; GIF 903, 96x32, three frames of
// 100 ms, each an opaque bar of its own colour (yellow, cyan, magenta) at x 2-8, 34-40, 66-72
// and y 4-27, transparent elsewhere; GIF 904, 12x8, four frames stored smaller than the image,
// each left for the next in its own way (see test_images.cpp).
void registerFixtureImages();

}  // namespace uitest

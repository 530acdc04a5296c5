// The program's icon as the artwork tool writes it for Windows (icon.ico), beside the PNG that
// the POSIX toolkit decodes. Whether Windows loads it is checked under Wine (tests/ui).
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fixtures/sdl_pixels.h"
#include "tests/fixtures/temp_folder.h"

namespace {

const std::string kArtwork = LL_ARTWORK_DIR;

using testing_support::readFile;

std::uint32_t le(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

using Image = testing_support::SdlPixels;

Image decode(const std::string& path) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (loaded == nullptr) return {};
    Image image = testing_support::sdlPixels(loaded);
    SDL_FreeSurface(loaded);
    return image;
}

}  // namespace

TEST(ArtworkIcon, TheIcoHoldsFourSizesOf32BitImagesWhoseMaskMarksTheClearPixels) {
    const std::string ico = readFile(kArtwork + "/icon.ico");
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u);  // icons, not cursors
    ASSERT_EQ(le(ico, 4, 2), 4u);
    std::size_t next = 6 + 4 * 16;  // the images follow the directory, one after another
    const int sizes[] = {64, 48, 32, 16};
    for (int i = 0; i < 4; ++i) {
        const int size = sizes[i];
        SCOPED_TRACE("size " + std::to_string(size));
        const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
        EXPECT_EQ(le(ico, entry, 1), static_cast<std::uint32_t>(size));
        EXPECT_EQ(le(ico, entry + 1, 1), static_cast<std::uint32_t>(size));
        EXPECT_EQ(le(ico, entry + 2, 2), 0u);  // no palette
        EXPECT_EQ(le(ico, entry + 4, 2), 1u);  // planes
        EXPECT_EQ(le(ico, entry + 6, 2), 32u);
        const std::size_t maskStride = (size + 31) / 32 * 4;
        const std::size_t length = 40 + size * size * 4 + maskStride * size;
        ASSERT_EQ(le(ico, entry + 8, 4), length);
        ASSERT_EQ(le(ico, entry + 12, 4), next);
        ASSERT_LE(next + length, ico.size());

        const std::size_t header = next;
        EXPECT_EQ(le(ico, header, 4), 40u);
        EXPECT_EQ(le(ico, header + 4, 4), static_cast<std::uint32_t>(size));
        EXPECT_EQ(le(ico, header + 8, 4), static_cast<std::uint32_t>(2 * size));  // colours and mask
        EXPECT_EQ(le(ico, header + 14, 2), 32u);
        EXPECT_EQ(le(ico, header + 16, 4), 0u);  // uncompressed
        // Both bitmaps bottom row first, so row r of the one is row r of the other.
        const std::size_t colours = header + 40, mask = colours + size * size * 4;
        int clear = 0, wrongMask = 0;
        for (int r = 0; r < size; ++r) {
            for (int x = 0; x < size; ++x) {
                const bool transparent = le(ico, colours + (r * size + x) * 4 + 3, 1) == 0;
                const bool masked = (le(ico, mask + r * maskStride + x / 8, 1) >> (7 - x % 8)) & 1;
                clear += transparent;
                wrongMask += transparent != masked;
            }
        }
        EXPECT_GT(clear, 0);
        EXPECT_LT(clear, size * size);
        EXPECT_EQ(wrongMask, 0);
        next += length;
    }
    EXPECT_EQ(next, ico.size());
}

// SDL_image reads an .ico's first image, the largest, by its colours and its mask (it ignores the
// alpha channel): they must be the PNG's, the right way up and in the right channels. The alpha
// channel, read as the format lays it out (bottom row first), must be the PNG's too.
TEST(ArtworkIcon, ItsLargestImageIsThePngIcon) {
    const Image png = decode(kArtwork + "/icon.png");
    const Image ico = decode(kArtwork + "/icon.ico");
    ASSERT_EQ(png.width, 64);
    ASSERT_EQ(png.height, 64);
    ASSERT_EQ(ico.width, png.width);
    ASSERT_EQ(ico.height, png.height);
    const std::string file = readFile(kArtwork + "/icon.ico");
    const std::size_t colours = le(file, 6 + 12, 4) + 40;
    int wrongColour = 0, wrongAlpha = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::uint32_t expected = png.pixels[y * 64 + x], seen = ico.pixels[y * 64 + x];
            const std::uint32_t alpha = expected >> 24;
            // A clear pixel is clear, and black in the .ico; its colour in the PNG means nothing.
            wrongColour += alpha == 0 ? seen != 0 : (seen & 0xFFFFFF) != (expected & 0xFFFFFF);
            wrongAlpha += le(file, colours + ((63 - y) * 64 + x) * 4 + 3, 1) != alpha;
        }
    }
    EXPECT_EQ(wrongColour, 0);
    EXPECT_EQ(wrongAlpha, 0);
}

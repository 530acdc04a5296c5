// The platform's image codecs as the toolkit uses them: an animation's frames come out whole, as
// a viewer shows them, whatever part of the image each stored frame covers and however it leaves
// the screen for the next.
#include "platform/ui/image_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/ui/resources.h"
#include "tests/ui/test_images.h"

namespace {

constexpr std::uint32_t kBlue = 0xFF0000FFu, kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kClear = 0;

bool inside(int x, int y, int left, int top, int size) {
    return x >= left && x < left + size && y >= top && y < top + size;
}

TEST(ImageCodec, AnimationFramesAreComposedFromTheirPlacesAndDisposals) {
    uitest::registerFixtureImages();
    std::string error;
    const std::optional<ui::Animation> animation = ui::decodeAnimation(ui::findResource("GIF", 904), error);
    ASSERT_TRUE(animation) << error;
    EXPECT_EQ(animation->width, 12);
    EXPECT_EQ(animation->height, 8);
    ASSERT_EQ(animation->frames.size(), 4u);
    ASSERT_EQ(animation->delays.size(), 4u);
    // What each frame shows at (x, y): the blue ground, then a red square over it, then the
    // ground again with a green square (the red one's place restored), then the green square's
    // place cleared and a red square in the corner.
    const auto expected = [](std::size_t frame, int x, int y) {
        switch (frame) {
            case 1: return inside(x, y, 2, 2, 4) ? kRed : kBlue;
            case 2: return inside(x, y, 6, 2, 4) ? kGreen : kBlue;
            case 3: return inside(x, y, 0, 0, 2) ? kRed : inside(x, y, 6, 2, 4) ? kClear : kBlue;
            default: return kBlue;
        }
    };
    for (std::size_t f = 0; f < animation->frames.size(); ++f) {
        const ui::Bitmap& frame = animation->frames[f];
        ASSERT_EQ(frame.width, 12);
        ASSERT_EQ(frame.height, 8);
        EXPECT_EQ(animation->delays[f], std::chrono::milliseconds(100)) << "frame " << f;
        int wrong = 0;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 12; ++x) {
                if (frame.row(y)[x] == expected(f, x, y)) continue;
                if (++wrong <= 3) {
                    ADD_FAILURE() << "frame " << f << " at (" << x << ", " << y << "): " << std::hex << frame.row(y)[x]
                                  << ", not " << expected(f, x, y);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "frame " << f;
    }
}

}  // namespace

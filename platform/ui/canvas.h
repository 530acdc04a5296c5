#pragma once
// Drawing into a frame, and the decoded images and opened fonts that drawing uses. Internal to the
// toolkit; the window's thread, with the paint manager's lock held.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ui/bitmap.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/text_renderer.h"

namespace ui {

// Splits "TYPE:number"; false when the text has another form.
bool parseImageKey(std::string_view key, std::string& type, int& number);

// The bytes of the embedded image "TYPE:number"; empty when the text has another form or there is
// no such resource.
std::span<const std::byte> imageResourceBytes(std::string_view key);

// Decodes the embedded image "TYPE:number"; none when the resource is missing or cannot be
// decoded (`error` says why).
std::optional<Bitmap> decodeImageResource(std::string_view key, std::string& error);

struct CPaintManagerUI::Resources {
    std::map<std::string, Bitmap, std::less<>> images;
    std::map<int, FontPtr> fonts;
    int defaultFont = -1;

    Font* font(int index) const;  // the default font for -1 or an unknown index; may be none
    const Bitmap* image(std::string_view key) const;
};

class Canvas {
public:
    // Paints into `target` within `clip` only.
    Canvas(Bitmap& target, const Rect& clip, const CPaintManagerUI::Resources& resources)
        : target_(target), clip_(intersection(clip, target.bounds())), resources_(resources) {}

    // Draws the image scaled to the rectangle, blended over what is there.
    void drawImage(const Bitmap* image, const Rect& dest);
    void drawImage(std::string_view key, const Rect& dest);

    // Fills the rectangle with the colour (straight 0xAARRGGBB), replacing what is there.
    void fill(std::uint32_t argb, const Rect& rect);

    // One line of text, vertically centred, aligned by style (DT_LEFT/CENTER/RIGHT), clipped to
    // the rectangle; colour alpha is ignored.
    void drawText(int font, std::string_view text, std::uint32_t argb, const Rect& rect, unsigned style);

    Bitmap& target() const { return target_; }
    // True when this paint reaches every pixel of the rectangle: it lies within the target and
    // the clip.
    bool paintsWhole(const Rect& rect) const;
    // True when this paint reaches any pixel of the rectangle.
    bool reaches(const Rect& rect) const;

private:
    Bitmap& target_;
    Rect clip_;
    const CPaintManagerUI::Resources& resources_;
};

}  // namespace ui

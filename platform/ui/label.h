#pragma once
// A single line of text in a rectangle, in one of the skin's fonts.
//
// Threads: like every control, safe from any thread (see control.h). SetText from a worker
// thread stores the text under the paint manager's lock and asks the window's thread to paint;
// GetText returns the last text set. The text is UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/control.h"

namespace ui {

// Text styles (horizontal alignment). The text is always one line, centred vertically, and
// clipped to the label's rectangle.
inline constexpr unsigned DT_LEFT = 0;
inline constexpr unsigned DT_CENTER = 1;
inline constexpr unsigned DT_RIGHT = 2;

class CLabelUI : public CControlUI {
public:
    std::string GetText() const;
    void SetText(std::string_view text);

    unsigned GetTextStyle() const;
    void SetTextStyle(unsigned style);  // DT_LEFT, DT_CENTER or DT_RIGHT; other bits are ignored

    // Colours are 0xAARRGGBB; the alpha byte is ignored: text is drawn opaque.
    void SetTextColor(std::uint32_t argb);
    void SetDisabledTextColor(std::uint32_t argb);

    // Index of one of the skin's fonts; -1 (or an unknown index) means the default font.
    void SetFont(int index);

    void paintLocked(Canvas& canvas) override;

private:
    std::string text_;
    unsigned style_ = DT_LEFT;
    std::uint32_t textColor_ = 0xFF000000;
    std::uint32_t disabledTextColor_ = 0xFFA7A6AA;
    int font_ = -1;
};

}  // namespace ui

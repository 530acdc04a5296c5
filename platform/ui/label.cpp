/*
 * Keeps a label's text, style, colours and font, and draws them on top of what CControlUI paints.
 * Each setter writes under the state lock in an inner scope, so the lock is released before
 * invalidate() asks for a repaint.
 */
#include "platform/ui/label.h"

#include <mutex>

#include "platform/ui/canvas.h"
#include "platform/ui/paint_manager.h"

namespace ui {

std::string CLabelUI::GetText() const {
    std::lock_guard lock(stateLock());
    return text_;
}

void CLabelUI::SetText(std::string_view text) {
    {
        std::lock_guard lock(stateLock());
        if (text_ == text) return;
        text_ = text;
    }
    invalidate();
}

unsigned CLabelUI::GetTextStyle() const {
    std::lock_guard lock(stateLock());
    return style_;
}

void CLabelUI::SetTextStyle(unsigned style) {
    {
        std::lock_guard lock(stateLock());
        // Only the two low bits count: 5 is stored as 1 (DT_CENTER), and setting 5 again then
        // matches and asks for no repaint.
        if (style_ == (style & 3u)) return;
        style_ = style & 3u;
    }
    invalidate();
}

void CLabelUI::SetTextColor(std::uint32_t argb) {
    {
        std::lock_guard lock(stateLock());
        textColor_ = argb;
    }
    invalidate();
}

void CLabelUI::SetDisabledTextColor(std::uint32_t argb) {
    {
        std::lock_guard lock(stateLock());
        disabledTextColor_ = argb;
    }
    invalidate();
}

void CLabelUI::SetFont(int index) {
    {
        std::lock_guard lock(stateLock());
        font_ = index;
    }
    invalidate();
}

void CLabelUI::paintLocked(Canvas& canvas) {
    CControlUI::paintLocked(canvas);
    canvas.drawText(font_, text_, enabledLocked() ? textColor_ : disabledTextColor_, posLocked(), style_);
}

}  // namespace ui

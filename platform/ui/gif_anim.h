#pragma once
// An animated image (GIF) that loops for ever, each frame shown for its own delay.
//
// Threads: safe from any thread (see control.h). Frames advance on the window's thread, which
// paints only when a frame is due; nothing spins between frames.

#include <chrono>
#include <memory>
#include <vector>

#include "platform/ui/control.h"

namespace ui {

class CGifAnimUI : public CControlUI {
public:
    CGifAnimUI();
    ~CGifAnimUI() override;

    void PlayGif();   // starts (or resumes) the animation
    void PauseGif();  // keeps the current frame
    void StopGif();   // back to the first frame, not playing
    bool IsPlaying() const;

    int GetFrameCount() const;    // 0 until the image is loaded
    int GetCurrentFrame() const;  // index of the frame shown now

    // --- Used by the builder and the paint manager (window's thread, lock held) ---------------
    void setAutoPlay(bool on) { autoPlay_ = on; }
    void setAutoSize(bool on) { autoSize_ = on; }
    bool autoSize() const { return autoSize_; }
    // Decodes the background image's frames; false when it is missing or no image.
    bool loadLocked();
    // Advances to the frame due at `now`; returns when the next frame is due (max() when none).
    std::chrono::steady_clock::time_point advanceLocked(std::chrono::steady_clock::time_point now);
    void paintLocked(Canvas& canvas) override;
    void startLocked() override;

    // The composed frames: each frame over what lies beneath the animation (its backdrop), kept
    // so that a new frame is one copy instead of a repaint of everything beneath it. Only for an
    // animation that shares no pixel with a control painted after it or with another animation
    // (the paint manager decides, after each layout); off drops what is kept. While on, every
    // paint that covers the whole animation takes the backdrop from the target just before the
    // frame is drawn, and drops the composed frames when it differs from the one kept.
    void setComposableLocked(bool on);
    // Copies the current frame, composed over the kept backdrop (composed now if it is not kept
    // yet), into `target` at the animation's place: only where it differs from the frame before
    // it when that one is what `target` holds there. Adds the rectangles it changed to `changed`.
    // False, with nothing drawn, when there is no backdrop for the animation's place and size.
    // `shapeMayChange` says whether the painted (non-transparent) pixels may differ from the ones
    // shown before.
    bool drawComposedLocked(Bitmap& target, std::vector<Rect>& changed, bool& shapeMayChange);

    struct Frames;

private:
    void keepBackdropLocked(const Bitmap& target);

    std::unique_ptr<Frames> frames_;
    int current_ = 0;
    bool playing_ = false;
    bool autoPlay_ = false;
    bool autoSize_ = false;
    bool composable_ = false;
    // The window shows the backdrop's painted pixels at the animation's place (as far as known).
    bool showsBackdropShape_ = false;
    int shown_ = -1;  // the composed frame the target holds at the animation's place; -1: not known
    std::chrono::steady_clock::time_point nextDue_{};
};

}  // namespace ui

#pragma once
// An animated image (GIF) that loops for ever, each frame shown for its own delay.
//
// Threads: safe from any thread (see control.h). Frames advance on the window's thread, which
// paints only when a frame is due; nothing spins between frames.

#include <chrono>
#include <memory>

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

    struct Frames;

private:
    std::unique_ptr<Frames> frames_;
    int current_ = 0;
    bool playing_ = false;
    bool autoPlay_ = false;
    bool autoSize_ = false;
    std::chrono::steady_clock::time_point nextDue_{};
};

}  // namespace ui

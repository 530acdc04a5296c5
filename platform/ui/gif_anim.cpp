#include "platform/ui/gif_anim.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/image_codec.h"
#include "platform/ui/paint_manager.h"

namespace ui {

struct CGifAnimUI::Frames {
    std::vector<Bitmap> images;
    std::vector<std::chrono::milliseconds> delays;
    int width = 0, height = 0;

    // What lies beneath the animation, at its place's size; empty until a paint covered it.
    Bitmap backdrop;
    struct Composed {
        Bitmap pixels;  // the frame over the backdrop; empty until first shown
        bool shapeAsBackdrop = false;  // painted exactly where the backdrop is
        // Where it differs from the composed frame before it (in the animation's coordinates);
        // known once both are composed.
        bool changesKnown = false;
        std::vector<Rect> changes;
    };
    std::vector<Composed> composed;  // one per frame

    void dropComposed() {
        backdrop = Bitmap();
        composed.clear();
    }
};

namespace {

// A frame without a delay would spin; such files are shown at the pace viewers commonly use.
constexpr std::chrono::milliseconds kDelayWhenNone{100};

// Whether the two bitmaps of one size are painted (alpha not 0) at the same pixels.
bool samePaintedPixels(const Bitmap& a, const Bitmap& b) {
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if ((a.pixels[i] > 0x00FFFFFFu) != (b.pixels[i] > 0x00FFFFFFu)) return false;
    }
    return true;
}

// The blocks (columns of kStrip pixels, rows merged while they differ) where two bitmaps of one
// size differ. Fine enough to skip what a spinner leaves alone, coarse enough to stay a few dozen
// rectangles.
constexpr int kStrip = 32;

std::vector<Rect> differences(const Bitmap& a, const Bitmap& b) {
    std::vector<Rect> out;
    for (int left = 0; left < a.width; left += kStrip) {
        const int right = std::min(a.width, left + kStrip);
        const auto bytes = static_cast<std::size_t>(right - left) * 4;
        int top = -1;
        for (int y = 0; y <= a.height; ++y) {
            const bool differs = y < a.height && std::memcmp(a.row(y) + left, b.row(y) + left, bytes) != 0;
            if (differs && top < 0) top = y;
            if (!differs && top >= 0) {
                out.push_back(Rect{left, top, right, y});
                top = -1;
            }
        }
    }
    return out;
}

}  // namespace

CGifAnimUI::CGifAnimUI() = default;
CGifAnimUI::~CGifAnimUI() = default;

void CGifAnimUI::PlayGif() {
    {
        std::lock_guard lock(stateLock());
        if (playing_) return;
        playing_ = true;
        nextDue_ = {};  // the current frame's delay starts at the next paint
    }
    invalidate();
}

void CGifAnimUI::PauseGif() {
    std::lock_guard lock(stateLock());
    playing_ = false;
}

void CGifAnimUI::StopGif() {
    {
        std::lock_guard lock(stateLock());
        playing_ = false;
        current_ = 0;
    }
    invalidate();
}

bool CGifAnimUI::IsPlaying() const {
    std::lock_guard lock(stateLock());
    return playing_;
}

int CGifAnimUI::GetFrameCount() const {
    std::lock_guard lock(stateLock());
    return frames_ ? static_cast<int>(frames_->images.size()) : 0;
}

int CGifAnimUI::GetCurrentFrame() const {
    std::lock_guard lock(stateLock());
    return current_;
}

bool CGifAnimUI::loadLocked() {
    const auto bytes = imageResourceBytes(bkImage());
    if (bytes.empty()) return false;
    std::string error;
    std::optional<Animation> animation = decodeAnimation(bytes, error);
    if (!animation || animation->frames.empty()) return false;
    auto frames = std::make_unique<Frames>();
    frames->width = animation->width;
    frames->height = animation->height;
    frames->images = std::move(animation->frames);
    for (const auto delay : animation->delays) frames->delays.push_back(delay > delay.zero() ? delay : kDelayWhenNone);
    frames->delays.resize(frames->images.size(), kDelayWhenNone);
    frames_ = std::move(frames);
    current_ = 0;
    if (autoSize_) {
        SetFixedWidth(frames_->width);
        SetFixedHeight(frames_->height);
    }
    return true;
}

std::chrono::steady_clock::time_point CGifAnimUI::advanceLocked(std::chrono::steady_clock::time_point now) {
    using Clock = std::chrono::steady_clock;
    if (!playing_ || !frames_ || frames_->images.size() < 2) return Clock::time_point::max();
    const auto n = static_cast<int>(frames_->images.size());
    if (nextDue_ == Clock::time_point{}) {
        nextDue_ = now + frames_->delays[static_cast<std::size_t>(current_)];
        return nextDue_;
    }
    if (now - nextDue_ > std::chrono::seconds(1)) {
        // Far behind (the thread was busy or asleep): go on from here rather than race through frames.
        current_ = (current_ + 1) % n;
        nextDue_ = now + frames_->delays[static_cast<std::size_t>(current_)];
        return nextDue_;
    }
    while (now >= nextDue_) {
        current_ = (current_ + 1) % n;
        nextDue_ += frames_->delays[static_cast<std::size_t>(current_)];
    }
    return nextDue_;
}

void CGifAnimUI::paintLocked(Canvas& canvas) {
    if (!frames_) {
        CControlUI::paintLocked(canvas);
        return;
    }
    if (!canvas.reaches(posLocked())) return;  // another part of the window is being painted
    if (composable_ && canvas.paintsWhole(posLocked())) keepBackdropLocked(canvas.target());
    showsBackdropShape_ = false;  // not known after a paint of its own
    shown_ = -1;
    canvas.drawImage(&frames_->images[static_cast<std::size_t>(current_)], posLocked());
}

void CGifAnimUI::startLocked() {
    if (autoPlay_ && !playing_) {
        playing_ = true;
        nextDue_ = {};
    }
}

void CGifAnimUI::setComposableLocked(bool on) {
    composable_ = on;
    if (!on && frames_) frames_->dropComposed();
}

void CGifAnimUI::keepBackdropLocked(const Bitmap& target) {
    const Rect r = posLocked();
    Bitmap& kept = frames_->backdrop;
    if (kept.width == r.width() && kept.height == r.height() && !kept.empty()) {
        const auto bytes = static_cast<std::size_t>(r.width()) * 4;
        bool same = true;
        for (int y = 0; y < r.height() && same; ++y) {
            same = std::memcmp(kept.row(y), target.row(r.top + y) + r.left, bytes) == 0;
        }
        if (same) return;
    }
    frames_->dropComposed();
    kept = Bitmap(r.width(), r.height());
    copyPixels(target, r.left, r.top, kept, 0, 0, r.width(), r.height());
    frames_->composed.resize(frames_->images.size());
}

bool CGifAnimUI::drawComposedLocked(Bitmap& target, std::vector<Rect>& changed, bool& shapeMayChange) {
    if (!frames_ || !composable_ || frames_->backdrop.empty()) return false;
    const Rect r = posLocked();
    const Bitmap& backdrop = frames_->backdrop;
    if (backdrop.width != r.width() || backdrop.height != r.height() || r.left < 0 || r.top < 0 ||
        r.right > target.width || r.bottom > target.height) {
        return false;
    }
    const auto n = static_cast<int>(frames_->composed.size());
    const int before = (current_ + n - 1) % n;
    Frames::Composed& composed = frames_->composed[static_cast<std::size_t>(current_)];
    if (composed.pixels.empty()) {
        Bitmap pixels = backdrop;
        // The same blend as a paint of the frame in place.
        blendImage(pixels, frames_->images[static_cast<std::size_t>(current_)], pixels.bounds(), pixels.bounds());
        composed.shapeAsBackdrop = samePaintedPixels(pixels, backdrop);
        composed.pixels = std::move(pixels);
    }
    const Frames::Composed& previous = frames_->composed[static_cast<std::size_t>(before)];
    if (!composed.changesKnown && !previous.pixels.empty()) {
        composed.changes = differences(composed.pixels, previous.pixels);
        composed.changesKnown = true;
    }
    if (shown_ == before && composed.changesKnown) {
        for (const Rect& c : composed.changes) {
            copyPixels(composed.pixels, c.left, c.top, target, r.left + c.left, r.top + c.top, c.width(), c.height());
            changed.push_back(Rect{r.left + c.left, r.top + c.top, r.left + c.right, r.top + c.bottom});
        }
    } else {
        copyPixels(composed.pixels, 0, 0, target, r.left, r.top, r.width(), r.height());
        changed.push_back(r);
    }
    shown_ = current_;
    shapeMayChange = !(composed.shapeAsBackdrop && showsBackdropShape_);
    showsBackdropShape_ = composed.shapeAsBackdrop;
    return true;
}

}  // namespace ui

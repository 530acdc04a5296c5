#include "platform/ui/gif_anim.h"

#include <SDL_image.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/resources.h"

namespace ui {

struct CGifAnimUI::Frames {
    std::vector<SurfacePtr> images;
    std::vector<std::chrono::milliseconds> delays;
    int width = 0, height = 0;

    // What lies beneath the animation, at its place's size; none until a paint covered it.
    SurfacePtr backdrop;
    struct Composed {
        SurfacePtr pixels;  // the frame over the backdrop; none until first shown
        bool shapeAsBackdrop = false;  // painted exactly where the backdrop is
        // Where it differs from the composed frame before it (in the animation's coordinates);
        // known once both are composed.
        bool changesKnown = false;
        std::vector<Rect> changes;
    };
    std::vector<Composed> composed;  // one per frame

    void dropComposed() {
        backdrop.reset();
        composed.clear();
    }
};

namespace {

// A frame without a delay would spin; such files are shown at the pace viewers commonly use.
constexpr std::chrono::milliseconds kDelayWhenNone{100};

const std::uint8_t* rowOf(const SDL_Surface* s, int y) { return static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch; }
std::uint8_t* rowOf(SDL_Surface* s, int y) { return static_cast<std::uint8_t*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch; }

// Copies a w×h block of 32-bit pixels between surfaces.
void copyPixels(const SDL_Surface* from, int fromX, int fromY, SDL_Surface* to, int toX, int toY, int w, int h) {
    const auto bytes = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y) std::memcpy(rowOf(to, toY + y) + toX * 4, rowOf(from, fromY + y) + fromX * 4, bytes);
}

// Whether the two ARGB surfaces of one size are painted (alpha not 0) at the same pixels.
bool samePaintedPixels(const SDL_Surface* a, const SDL_Surface* b) {
    for (int y = 0; y < a->h; ++y) {
        const auto* p = reinterpret_cast<const std::uint32_t*>(rowOf(a, y));
        const auto* q = reinterpret_cast<const std::uint32_t*>(rowOf(b, y));
        for (int x = 0; x < a->w; ++x) {
            if ((p[x] > 0x00FFFFFFu) != (q[x] > 0x00FFFFFFu)) return false;
        }
    }
    return true;
}

// The blocks (columns of kStrip pixels, rows merged while they differ) where two ARGB surfaces of
// one size differ. Fine enough to skip what a spinner leaves alone, coarse enough to stay a few
// dozen rectangles.
constexpr int kStrip = 32;

std::vector<Rect> differences(const SDL_Surface* a, const SDL_Surface* b) {
    std::vector<Rect> out;
    for (int left = 0; left < a->w; left += kStrip) {
        const int right = std::min(a->w, left + kStrip);
        const auto bytes = static_cast<std::size_t>(right - left) * 4;
        int top = -1;
        for (int y = 0; y <= a->h; ++y) {
            const bool differs = y < a->h && std::memcmp(rowOf(a, y) + left * 4, rowOf(b, y) + left * 4, bytes) != 0;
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
    std::string type;
    int number = 0;
    if (!parseImageKey(bkImage(), type, number)) return false;
    const auto bytes = findResource(type, number);
    if (bytes.empty()) return false;
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (rw == nullptr) return false;
    IMG_Animation* animation = IMG_LoadAnimation_RW(rw, 1);
    if (animation == nullptr) return false;
    auto frames = std::make_unique<Frames>();
    frames->width = animation->w;
    frames->height = animation->h;
    for (int i = 0; i < animation->count; ++i) {
        SurfacePtr argb(SDL_ConvertSurfaceFormat(animation->frames[i], SDL_PIXELFORMAT_ARGB8888, 0));
        if (!argb) break;
        SDL_SetSurfaceBlendMode(argb.get(), SDL_BLENDMODE_BLEND);
        frames->images.push_back(std::move(argb));
        const int delay = animation->delays != nullptr ? animation->delays[i] : 0;
        frames->delays.push_back(delay > 0 ? std::chrono::milliseconds(delay) : kDelayWhenNone);
    }
    IMG_FreeAnimation(animation);
    if (frames->images.empty()) return false;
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
    canvas.drawImage(frames_->images[static_cast<std::size_t>(current_)].get(), posLocked());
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

void CGifAnimUI::keepBackdropLocked(SDL_Surface* target) {
    const Rect r = posLocked();
    SurfacePtr& kept = frames_->backdrop;
    if (kept && kept->w == r.width() && kept->h == r.height()) {
        const auto bytes = static_cast<std::size_t>(r.width()) * 4;
        bool same = true;
        for (int y = 0; y < r.height() && same; ++y) {
            same = std::memcmp(rowOf(kept.get(), y), rowOf(target, r.top + y) + r.left * 4, bytes) == 0;
        }
        if (same) return;
    }
    frames_->dropComposed();
    kept.reset(SDL_CreateRGBSurfaceWithFormat(0, r.width(), r.height(), 32, SDL_PIXELFORMAT_ARGB8888));
    if (!kept) return;
    copyPixels(target, r.left, r.top, kept.get(), 0, 0, r.width(), r.height());
    frames_->composed.resize(frames_->images.size());
}

bool CGifAnimUI::drawComposedLocked(SDL_Surface* target, std::vector<Rect>& changed, bool& shapeMayChange) {
    if (!frames_ || !composable_ || !frames_->backdrop) return false;
    const Rect r = posLocked();
    SDL_Surface* backdrop = frames_->backdrop.get();
    if (backdrop->w != r.width() || backdrop->h != r.height() || r.left < 0 || r.top < 0 || r.right > target->w ||
        r.bottom > target->h) {
        return false;
    }
    const auto n = static_cast<int>(frames_->composed.size());
    const int before = (current_ + n - 1) % n;
    Frames::Composed& composed = frames_->composed[static_cast<std::size_t>(current_)];
    if (!composed.pixels) {
        SurfacePtr pixels(SDL_CreateRGBSurfaceWithFormat(0, r.width(), r.height(), 32, SDL_PIXELFORMAT_ARGB8888));
        if (!pixels) return false;
        copyPixels(backdrop, 0, 0, pixels.get(), 0, 0, r.width(), r.height());
        // The same blend as a paint of the frame in place.
        blendImage(pixels.get(), frames_->images[static_cast<std::size_t>(current_)].get(), Rect{0, 0, r.width(), r.height()});
        composed.shapeAsBackdrop = samePaintedPixels(pixels.get(), backdrop);
        composed.pixels = std::move(pixels);
    }
    if (!composed.changesKnown && frames_->composed[static_cast<std::size_t>(before)].pixels) {
        composed.changes = differences(composed.pixels.get(), frames_->composed[static_cast<std::size_t>(before)].pixels.get());
        composed.changesKnown = true;
    }
    if (shown_ == before && composed.changesKnown) {
        for (const Rect& c : composed.changes) {
            copyPixels(composed.pixels.get(), c.left, c.top, target, r.left + c.left, r.top + c.top, c.width(), c.height());
            changed.push_back(Rect{r.left + c.left, r.top + c.top, r.left + c.right, r.top + c.bottom});
        }
    } else {
        copyPixels(composed.pixels.get(), 0, 0, target, r.left, r.top, r.width(), r.height());
        changed.push_back(r);
    }
    shown_ = current_;
    shapeMayChange = !(composed.shapeAsBackdrop && showsBackdropShape_);
    showsBackdropShape_ = composed.shapeAsBackdrop;
    return true;
}

}  // namespace ui

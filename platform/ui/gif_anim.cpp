#include "platform/ui/gif_anim.h"

#include <SDL_image.h>

#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/resources.h"

namespace ui {

struct CGifAnimUI::Frames {
    std::vector<SurfacePtr> images;
    std::vector<std::chrono::milliseconds> delays;
    int width = 0, height = 0;
};

namespace {

// A frame without a delay would spin; such files are shown at the pace viewers commonly use.
constexpr std::chrono::milliseconds kDelayWhenNone{100};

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
    canvas.drawImage(frames_->images[static_cast<std::size_t>(current_)].get(), posLocked());
}

void CGifAnimUI::startLocked() {
    if (autoPlay_ && !playing_) {
        playing_ = true;
        nextDue_ = {};
    }
}

}  // namespace ui

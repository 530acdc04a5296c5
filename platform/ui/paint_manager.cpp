/*
 * Turns a built skin into painted frames and decides how much of each frame must be redrawn.
 * attachSkin loads fonts and images and takes over the control tree; from then on changes only
 * raise dirty_ or relayout_ and ask the native window for a paint. paintIfDue answers that
 * request: it advances the animations, lays out if needed, redraws either the whole frame or just
 * the animations that moved, and presents the result. One recursive mutex guards this state, so a
 * method holding it can call another that locks again.
 */
#include "platform/ui/paint_manager.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/canvas.h"
#include "platform/ui/gif_anim.h"
#include "platform/ui/native_window.h"

namespace ui {

using Clock = std::chrono::steady_clock;

namespace {

std::atomic<ModuleInstance> theInstance{nullptr};

// Lists a control before its children, and siblings in item order. layoutLocked relies on this
// order to tell what is painted after an animation.
void collect(CControlUI& control, std::vector<CControlUI*>& all) {
    all.push_back(&control);
    if (auto* container = dynamic_cast<CContainerUI*>(&control)) {
        for (int i = 0; i < container->GetCount(); ++i) collect(*container->GetItemAt(i), all);
    }
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() : resources_(std::make_unique<Resources>()) {}

CPaintManagerUI::~CPaintManagerUI() {
    // The native window goes first because its backend calls paintIfDue, which uses the controls
    // and resources released next.
    closeNativeWindow();
    root_.reset();
    resources_.reset();
}

void CPaintManagerUI::SetInstance(ModuleInstance instance) { theInstance = instance; }
ModuleInstance CPaintManagerUI::GetInstance() { return theInstance; }

void CPaintManagerUI::MessageLoop() { runMessageLoop(); }

CControlUI* CPaintManagerUI::FindControl(std::string_view name) const {
    if (name.empty()) return nullptr;
    std::lock_guard lock(mutex_);
    return root_ ? root_->findLocked(name) : nullptr;
}

bool CPaintManagerUI::createNativeWindow(WindowHandle owner, std::string_view title, int x, int y, int width, int height,
                                         bool toolWindow, bool shaped, std::string& error) {
    if (native_) {
        error = "the window exists already";
        return false;
    }
    // Width and height are raised to at least 1, so a 0 by 0 request makes a 1 by 1 window until a
    // skin resizes it.
    const NativeWindowSpec spec{std::string(title), x, y, std::max(1, width), std::max(1, height), toolWindow, shaped};
    std::unique_ptr<NativeWindow> native = NativeWindow::make(*this, owner, spec, error);
    if (!native) return false;
    std::lock_guard lock(mutex_);
    native_ = std::move(native);
    dirty_ = relayout_ = true;
    return true;
}

// Fonts, images and control lists are gathered in locals and moved into the members only once
// everything has loaded, so a failure returns false with the previous tree and resources still in
// place.
bool CPaintManagerUI::attachSkin(SkinBuild skin, std::string& error) {
    if (!skin.error.empty() || !skin.root) {
        error = skin.error.empty() ? "no skin" : skin.error;
        return false;
    }
    std::lock_guard lock(mutex_);
    auto res = std::make_unique<Resources>();
    int lowest = -1;
    for (const FontSpec& spec : skin.fonts) {
        FontPtr font = openFont(spec.face, spec.size, error);
        if (!font) return false;
        res->fonts[spec.id] = std::move(font);
        if (spec.isDefault) res->defaultFont = spec.id;
        // Tracks the smallest id as the fallback when no font is marked default: ids 3 then 1 take
        // lowest from -1 to 3 to 1. With no fonts at all it stays -1.
        if (lowest < 0 || spec.id < lowest) lowest = spec.id;
    }
    if (res->defaultFont < 0) res->defaultFont = lowest;
    std::vector<CControlUI*> all;
    collect(*skin.root, all);
    std::vector<CGifAnimUI*> animations;
    for (CControlUI* c : all) {
        if (auto* gif = dynamic_cast<CGifAnimUI*>(c)) {
            // An animation decodes its own frames, so its image is not put into the shared image
            // map. Other controls naming the same image share one decoded entry.
            if (!gif->loadLocked()) {
                error = "cannot decode the animation " + gif->bkImage();
                return false;
            }
            animations.push_back(gif);
        } else if (!c->bkImage().empty() && !res->images.contains(c->bkImage())) {
            std::string why;
            std::optional<Bitmap> image = decodeImageResource(c->bkImage(), why);
            if (!image) {
                error = "cannot decode the image " + c->bkImage() + ": " + why;
                return false;
            }
            res->images.emplace(c->bkImage(), std::move(*image));
        }
    }
    resources_ = std::move(res);
    root_ = std::move(skin.root);
    root_->attach(this, nullptr);
    animations_ = std::move(animations);
    paintOrder_ = std::move(all);
    root_->startLocked();
    // Resizing a window moves it back where it was made on some X servers; only when needed.
    if (native_ && skin.width > 0 && skin.height > 0 && (skin.width != native_->width() || skin.height != native_->height())) {
        resize(skin.width, skin.height);
    }
    layoutLocked();
    dirty_ = true;
    return true;
}

void CPaintManagerUI::closeNativeWindow() {
    std::unique_ptr<NativeWindow> native;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock, so that another thread's invalidate finds either a live window
        // or null.
        native = std::move(native_);
    }
    native.reset();  // outside the lock: the backend may wait for its own thread's work
}

void CPaintManagerUI::toggleMaximised() {
    if (native_) native_->toggleMaximised();
}

void CPaintManagerUI::centerOnScreen() {
    if (native_) native_->centerOnScreen();
}

void CPaintManagerUI::show(bool visible, bool takeFocus) {
    if (!native_) return;
    std::lock_guard lock(mutex_);
    if (!visible) {
        showPending_ = false;
        native_->hide();
        return;
    }
    // Mapped at the next paint, with its content and shape ready and at the place it was moved to
    // meanwhile: no empty or misplaced window flashes up.
    showPending_ = true;
    // Requests add up until the next paint: show(true, true) followed by show(true, false) still
    // takes the focus.
    takeFocus_ = takeFocus_ || takeFocus;
    dirty_ = true;
    native_->requestPaint();
}

void CPaintManagerUI::resize(int width, int height) {
    if (!native_ || width <= 0 || height <= 0) return;
    std::lock_guard lock(mutex_);
    native_->resize(width, height);
    dirty_ = relayout_ = true;  // the next paint makes a frame of the new size
}

Rect CPaintManagerUI::windowRect() const {
    if (!native_) return {};
    return native_->screenRect();
}

void CPaintManagerUI::invalidate(bool relayout) {
    std::lock_guard lock(mutex_);
    dirty_ = true;
    // Only ever raised here, so a plain repaint request cannot cancel a layout asked for earlier.
    if (relayout) relayout_ = true;
    if (native_) native_->requestPaint();
}

Clock::time_point CPaintManagerUI::paintIfDue(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!native_ || !root_) return Clock::time_point::max();
    auto next = Clock::time_point::max();
    // Read before layoutLocked clears relayout_, since the choice between a full and a partial
    // repaint below still depends on it.
    const bool full = dirty_ || relayout_ || frame_.empty();
    std::vector<CGifAnimUI*>& moved = moved_;
    moved.clear();
    for (CGifAnimUI* gif : animations_) {
        const int before = gif->GetCurrentFrame();
        // Every animation is advanced even when a full repaint is coming, and the earliest due
        // time wins: frames due in 40 ms and 100 ms give a wake-up in 40 ms.
        next = std::min(next, gif->advanceLocked(now));
        if (gif->GetCurrentFrame() != before) moved.push_back(gif);
    }
    // Set before the early returns, so the animations keep running when this call paints nothing.
    native_->paintAgainAt(next);
    if (!full && moved.empty()) return next;
    if (relayout_) layoutLocked();
    if (frame_.width != native_->width() || frame_.height != native_->height()) frame_ = Bitmap(native_->width(), native_->height());
    std::vector<Rect>& areas = areas_;
    areas.clear();
    bool checkShape = full;
    if (!full) {
        // Only the animations' rectangles changed: a kept composed frame is copied in; the others
        // repaint what lies in their rectangles.
        Rect repaint;
        for (CGifAnimUI* gif : moved) {
            bool shapeMayChange = true;
            if (gif->drawComposedLocked(frame_, areas, shapeMayChange)) {
                checkShape = checkShape || shapeMayChange;
                continue;
            }
            // Animations without a composed frame are merged into one rectangle, clipped to the
            // frame, so the control tree is walked once however many of them moved.
            repaint = unionOf(repaint, intersection(gif->posLocked(), frame_.bounds()));
        }
        if (!repaint.empty()) {
            repaintLocked(repaint);
            areas.push_back(repaint);
            checkShape = true;
        }
        // Nothing visible changed, so nothing is presented or counted. A pending show cannot get
        // lost here, because show sets dirty_ and that leads to the full branch.
        if (areas.empty()) return next;
    } else {
        areas.push_back(frame_.bounds());
        repaintLocked(areas.back());
    }
    dirty_ = false;
    native_->present(frame_, areas, checkShape);
    ++presented_;
    if (showPending_) {
        showPending_ = false;
        // Shown only after present, so the window appears with this frame's content.
        native_->show(takeFocus_);
        takeFocus_ = false;
    }
    return next;
}

void CPaintManagerUI::repaintLocked(const Rect& area) {
    // Cleared to transparent first; otherwise pixels of the previous frame would remain wherever
    // no control paints, and would still count as painted in the window's shape.
    fillRect(frame_, area, 0, area);
    Canvas canvas(frame_, area, *resources_);
    root_->paintLocked(canvas);
}

void CPaintManagerUI::layoutLocked() {
    // A fixed size of the root wins over the window's, each direction on its own: fixed width 300
    // and no fixed height gives 300 by the window's height. Without both fixed sizes, native_ must
    // exist.
    const int w = root_->fixedWidthLocked() > 0 ? root_->fixedWidthLocked() : native_->width();
    const int h = root_->fixedHeightLocked() > 0 ? root_->fixedHeightLocked() : native_->height();
    root_->setPosLocked({0, 0, w, h});
    relayout_ = false;
    // An animation's frames can be composed over what lies beneath it only when that never
    // changes with the frames: no control is painted over it, and no other animation under it.
    for (CGifAnimUI* gif : animations_) {
        const Rect r = gif->posLocked();
        bool alone = !r.empty();
        bool after = false;
        for (CControlUI* c : paintOrder_) {
            if (c == gif) {
                after = true;
                continue;
            }
            const bool animation = std::find(animations_.begin(), animations_.end(), c) != animations_.end();
            // A control earlier in the order, such as the root, may overlap because it belongs to
            // the backdrop. With the order root, animation, label, an overlapping label rules
            // composing out; another animation does so on either side.
            if ((after || animation) && !intersection(c->posLocked(), r).empty()) {
                alone = false;
                break;
            }
        }
        // Told after every layout, also when the answer is no, so that composed frames kept for an
        // old position are dropped.
        gif->setComposableLocked(alone);
    }
}

Frame CPaintManagerUI::LastPresentedFrame() const {
    std::lock_guard lock(mutex_);
    // Between paints the frame holds exactly what was presented last; it is kept past a resize
    // until the next paint and past the window's end.
    return Frame{frame_.width, frame_.height, frame_.pixels};
}

std::uint64_t CPaintManagerUI::PresentedFrameCount() const {
    std::lock_guard lock(mutex_);
    return presented_;
}

}  // namespace ui

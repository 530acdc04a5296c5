/*
 * Keeps the state of a tree of controls, places them and paints them. Fixed sizes, positions and
 * the enabled state are read and set under a lock, while layout, painting and lookup run down the
 * tree through the Locked methods, which count on the caller to hold it. attach links a control to
 * its manager and parent; once there is a manager, its lock guards the control in place of the
 * shared one.
 */
#include "platform/ui/control.h"

#include <algorithm>
#include <mutex>

#include "platform/ui/canvas.h"
#include "platform/ui/paint_manager.h"

namespace ui {
namespace {

// Guards controls that belong to no paint manager yet (just built, or in tests).
std::recursive_mutex& looseLock() {
    // Never destroyed, so a control used while the process exits can still lock it. Recursive, so
    // code that already holds it may call locking accessors such as GetPos.
    static auto* m = new std::recursive_mutex;
    return *m;
}


}  // namespace

CControlUI::CControlUI() = default;

// attach changes which mutex this gives, so no other thread should be using the control while it
// is being attached.
std::recursive_mutex& CControlUI::stateLock() const { return manager_ != nullptr ? manager_->lock() : looseLock(); }
CControlUI::~CControlUI() = default;

void CControlUI::attach(CPaintManagerUI* manager, CControlUI* parent) {
    manager_ = manager;
    parent_ = parent;
}

void CControlUI::setName(std::string name) { name_ = std::move(name); }
void CControlUI::setFloat(bool floating) { floating_ = floating; }

std::string CControlUI::GetName() const { return name_; }

Rect CControlUI::GetPos() const {
    std::lock_guard lock(stateLock());
    return pos_;
}

int CControlUI::GetFixedWidth() const {
    std::lock_guard lock(stateLock());
    return fixedWidth_;
}

void CControlUI::SetFixedWidth(int width) {
    std::lock_guard lock(stateLock());
    fixedWidth_ = std::max(0, width);
}

int CControlUI::GetFixedHeight() const {
    std::lock_guard lock(stateLock());
    return fixedHeight_;
}

void CControlUI::SetFixedHeight(int height) {
    std::lock_guard lock(stateLock());
    fixedHeight_ = std::max(0, height);
}

bool CControlUI::IsEnabled() const {
    std::lock_guard lock(stateLock());
    return enabled_;
}

void CControlUI::SetEnabled(bool enabled) {
    {
        std::lock_guard lock(stateLock());
        // An unchanged value asks for no paint. The lock is released before invalidate, which does
        // not need it.
        if (enabled_ == enabled) return;
        enabled_ = enabled;
    }
    invalidate();
}

bool CControlUI::IsFloat() const { return floating_; }

void CControlUI::NeedUpdate() { invalidate(); }

void CControlUI::NeedParentUpdate() {
    if (manager_ != nullptr) {
        manager_->invalidate(true);
        return;
    }
    // Not shown anywhere yet: lay out in place so the place is right once it is.
    std::lock_guard lock(looseLock());
    if (CControlUI* p = parent_; p != nullptr) {
        // Setting the same rectangle again is what repeats the layout: the call is virtual, so a
        // vertical layout places its children anew with their current fixed sizes.
        p->setPosLocked(p->pos_);
    } else {
        setPosLocked(pos_);
    }
}

void CControlUI::invalidate() {
    if (manager_ != nullptr) manager_->invalidate(false);
}

void CControlUI::setPosLocked(const Rect& rect) { pos_ = rect; }

void CControlUI::paintLocked(Canvas& canvas) {
    // The colour goes first because fill replaces what is there, while the image is blended over
    // it.
    if (bkColor_ != 0) canvas.fill(bkColor_, pos_);
    if (!bkImage_.empty()) canvas.drawImage(bkImage_, pos_);
}

// An unnamed control is not found, even when the name asked for is empty.
CControlUI* CControlUI::findLocked(std::string_view name) { return !name_.empty() && name_ == name ? this : nullptr; }

// --- CContainerUI ----------------------------------------------------------------------------

int CContainerUI::GetCount() const { return static_cast<int>(children_.size()); }

CControlUI* CContainerUI::GetItemAt(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return children_[static_cast<std::size_t>(index)].get();
}

void CContainerUI::addLocked(std::unique_ptr<CControlUI> child) {
    // Must come before the move below, which leaves child null.
    child->attach(manager(), this);
    children_.push_back(std::move(child));
}

void CContainerUI::attach(CPaintManagerUI* manager, CControlUI* parent) {
    CControlUI::attach(manager, parent);
    // Children may have been added before this container had a manager, so the manager is passed
    // down the whole subtree.
    for (auto& child : children_) child->attach(manager, this);
}

void CContainerUI::paintLocked(Canvas& canvas) {
    CControlUI::paintLocked(canvas);
    // Children are painted in order, so a later one lies over an earlier one where they overlap.
    for (auto& child : children_) child->paintLocked(canvas);
}

CControlUI* CContainerUI::findLocked(std::string_view name) {
    // The search goes depth first, the control itself before its children; with duplicate names
    // the first in that order wins.
    if (CControlUI* self = CControlUI::findLocked(name)) return self;
    for (auto& child : children_) {
        if (CControlUI* found = child->findLocked(name)) return found;
    }
    return nullptr;
}

void CContainerUI::startLocked() {
    for (auto& child : children_) child->startLocked();
}

// --- CVerticalLayoutUI -----------------------------------------------------------------------

void CVerticalLayoutUI::setPosLocked(const Rect& rect) {
    CControlUI::setPosLocked(rect);
    int fixedTotal = 0;
    int flexible = 0;
    for (auto& child : children_) {
        if (child->IsFloat()) continue;
        if (child->fixedHeightLocked() > 0) {
            fixedTotal += child->fixedHeightLocked();
        } else {
            ++flexible;
        }
    }
    // In a height of 100 with fixed children of 30 and 15, two flexible ones get 27 each and one
    // pixel stays empty at the bottom. When the fixed heights exceed the room, the share is 0 and
    // the stack runs past the bottom edge.
    const int share = flexible > 0 ? std::max(0, rect.height() - fixedTotal) / flexible : 0;
    int y = rect.top;
    for (auto& child : children_) {
        const int w = child->fixedWidthLocked() > 0 ? child->fixedWidthLocked() : rect.width();
        if (child->IsFloat()) {
            const int left = rect.left + child->floatLeft();
            const int top = rect.top + child->floatTop();
            child->setPosLocked({left, top, left + child->fixedWidthLocked(), top + child->fixedHeightLocked()});
            // y stays as it is, so a floating child takes no room in the stack.
            continue;
        }
        const int h = child->fixedHeightLocked() > 0 ? child->fixedHeightLocked() : share;
        child->setPosLocked({rect.left, y, rect.left + w, y + h});
        y += h;
    }
}

}  // namespace ui


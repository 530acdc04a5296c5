#pragma once
// Skin controls: the base control, containers and the vertical layout.
//
// Controls are made by the skin builder and owned by their parent (the root by its paint
// manager). Their tree never changes after the build.
//
// Threads: every operation below is safe from any thread. A control's state is guarded by its
// paint manager's lock, which painting takes too, so a change is never seen half done; a change
// that alters what is shown asks the window's thread to paint again (it never paints on the
// calling thread). Setters take effect at the next paint; NeedParentUpdate also lays the parent's
// children out again before that paint.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/bitmap.h"

namespace ui {

class CPaintManagerUI;
class Canvas;

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    std::string GetName() const;
    CControlUI* GetParent() const { return parent_; }

    // Place in window coordinates, as of the last layout.
    Rect GetPos() const;

    // Fixed size; 0 means "take what the layout gives". A floating control keeps its left/top and
    // takes its fixed size. Changing it does not move anything until NeedUpdate/NeedParentUpdate.
    int GetFixedWidth() const;
    void SetFixedWidth(int width);
    int GetFixedHeight() const;
    void SetFixedHeight(int height);

    bool IsEnabled() const;
    void SetEnabled(bool enabled);  // a disabled label uses its disabled text colour

    bool IsFloat() const;

    // Asks for this control to be painted again / its parent to lay out its children again
    // (then paint). On a control without a parent, NeedParentUpdate lays out the control itself.
    void NeedUpdate();
    void NeedParentUpdate();

    // --- Used by the builder and the paint manager (window's thread, lock held) ---------------
    virtual void attach(CPaintManagerUI* manager, CControlUI* parent);  // children too
    void setName(std::string name);
    void setFloat(bool floating);
    void setFloatPos(int left, int top) { floatLeft_ = left; floatTop_ = top; }
    int floatLeft() const { return floatLeft_; }
    int floatTop() const { return floatTop_; }
    void setBkImage(std::string image) { bkImage_ = std::move(image); }
    const std::string& bkImage() const { return bkImage_; }
    void setBkColor(std::uint32_t argb) { bkColor_ = argb; }  // 0: none
    virtual void setPosLocked(const Rect& rect);  // place the control (and lay out its children)
    const Rect& posLocked() const { return pos_; }
    int fixedWidthLocked() const { return fixedWidth_; }
    int fixedHeightLocked() const { return fixedHeight_; }
    bool enabledLocked() const { return enabled_; }
    virtual void paintLocked(Canvas& canvas);  // background image; subclasses add their content
    virtual CControlUI* findLocked(std::string_view name);
    virtual void startLocked() {}  // the window is about to be shown (animations start)

protected:
    CPaintManagerUI* manager() const { return manager_; }
    void invalidate();  // asks for a paint; lock not needed
    // The paint manager's lock, or one shared by controls that belong to none yet.
    std::recursive_mutex& stateLock() const;

private:
    CPaintManagerUI* manager_ = nullptr;
    CControlUI* parent_ = nullptr;
    std::string name_;
    std::string bkImage_;  // "TYPE:number" of an embedded image, or empty
    std::uint32_t bkColor_ = 0;
    Rect pos_;
    int fixedWidth_ = 0, fixedHeight_ = 0;
    int floatLeft_ = 0, floatTop_ = 0;
    bool floating_ = false;
    bool enabled_ = true;
};

// A control that holds others and places them.
class CContainerUI : public CControlUI {
public:
    int GetCount() const;
    CControlUI* GetItemAt(int index) const;  // none when out of range

    // Builder only: takes ownership.
    void addLocked(std::unique_ptr<CControlUI> child);

    void attach(CPaintManagerUI* manager, CControlUI* parent) override;
    void paintLocked(Canvas& canvas) override;
    CControlUI* findLocked(std::string_view name) override;
    void startLocked() override;

protected:
    std::vector<std::unique_ptr<CControlUI>> children_;
};

// Stacks its non-floating children from top to bottom (fixed heights first, the rest shares
// what is left); floating children are placed at their left/top relative to the layout.
class CVerticalLayoutUI : public CContainerUI {
public:
    void setPosLocked(const Rect& rect) override;
};

}  // namespace ui

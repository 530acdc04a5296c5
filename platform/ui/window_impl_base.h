#pragma once
// The base of a skinned window: on creation it makes the native window without a caption, builds
// the controls from the skin named by the hooks, and calls InitWindow; its HandleMessage gives
// every message the toolkit's default handling.
//
// Threads: the window's thread (the one that calls Create) runs every operation here.

#include <cstdint>
#include <string>

#include "platform/ui/paint_manager.h"
#include "platform/ui/window.h"

namespace ui {

// Where the skin is kept (GetResourceType).
inline constexpr int kSkinFromFile = 1;      // GetSkinFolder() + GetSkinFile() on disk
inline constexpr int kSkinFromResource = 3;  // resource "XML" whose number is GetSkinFile()

class WindowImplBase : public CWindowWnd {
public:
    WindowImplBase();
    ~WindowImplBase() override;

    const char* GetWindowClassName() const override = 0;
    virtual std::string GetSkinFolder() = 0;
    virtual std::string GetSkinFile() = 0;
    virtual int GetResourceType() const { return kSkinFromFile; }

    // Called once the controls are built, on the window's thread, before the window is shown.
    virtual void InitWindow() {}

    // Default handling: WM_CREATE builds the window (see above); when the skin cannot be read or
    // built, or no window can be made, OnBuildFailure runs and WM_CREATE answers -1. WM_CLOSE destroys the window. WM_NCLBUTTONDBLCLK toggles between maximised and
    // normal size. Every other message: the platform's default handling (CWindowWnd).
    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

    // Closes the native window. A subclass that deletes itself calls this first.
    void OnFinalMessage(WindowHandle window) override;

    void CenterWindow() override;
    void ShowWindow(bool show = true, bool takeFocus = true) override;

    CPaintManagerUI& paintManager() { return paintManager_; }

protected:
    // By default the reason goes to a message box and the process ends with code 0: nothing can
    // be shown without the skin.
    virtual void OnBuildFailure(const std::string& reason);

    // The skin's XML text. By default read as GetResourceType says; false with `error` when it
    // cannot be read.
    virtual bool LoadSkinXml(std::string& xml, std::string& error);

private:
    bool build(std::string& error);
    CPaintManagerUI paintManager_;
};

}  // namespace ui

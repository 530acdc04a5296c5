#include "platform/ui/window_impl_base.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "platform/ui/skin_builder.h"

namespace ui {

WindowImplBase::WindowImplBase() = default;
WindowImplBase::~WindowImplBase() = default;

namespace {

bool readSkin(int where, const std::string& folder, const std::string& file, std::string& xml, std::string& error) {
    if (where == kSkinFromResource) {
        int number = 0;
        // The whole text must be one number: "12a" parses as 12 but stops before the a, so end
        // falls short and the skin is refused.
        const auto [end, ec] = std::from_chars(file.data(), file.data() + file.size(), number);
        if (ec != std::errc() || end != file.data() + file.size()) {
            error = "the skin resource number '" + file + "' is not a number";
            return false;
        }
        const auto bytes = findResource("XML", number);
        if (bytes.empty()) {
            error = "no skin resource XML:" + file;
            return false;
        }
        xml.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }
    if (where == kSkinFromFile) {
        std::string path = folder;
        // Folder "skins" and file "main.xml" give "skins/main.xml"; an empty folder leaves the
        // file name as it is.
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += file;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = "cannot read the skin file " + path;
            return false;
        }
        xml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }
    error = "the skin's resource type " + std::to_string(where) + " is not supported";
    return false;
}

}  // namespace

bool WindowImplBase::LoadSkinXml(std::string& xml, std::string& error) {
    return readSkin(GetResourceType(), GetSkinFolder(), GetSkinFile(), xml, error);
}

bool WindowImplBase::build(std::string& error) {
    std::string xml;
    if (!LoadSkinXml(xml, error)) return false;
    SkinBuild skin = buildSkin(xml);
    if (!skin.error.empty()) {
        error = "the skin cannot be built: " + skin.error;
        return false;
    }
    const Placement& p = placement();
    // Width and height are chosen separately: a skin size of 0 means not given and falls back to
    // what Create was told.
    const int width = skin.width > 0 ? skin.width : p.width;
    const int height = skin.height > 0 ? skin.height : p.height;
    if (!paintManager_.createNativeWindow(GetHWND(), p.title, p.x, p.y, width, height,
                                          (p.exStyle & WS_EX_TOOLWINDOW) != 0, skin.transparentBackground, error)) {
        return false;
    }
    // The skin is moved from here, so its size and transparency have to be read before this call.
    return paintManager_.attachSkin(std::move(skin), error);
}

std::intptr_t WindowImplBase::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
        case WM_CREATE: {
            std::string error;
            if (!build(error)) {
                OnBuildFailure(error);
                return -1;
            }
            InitWindow();
            return 0;
        }
        case WM_CLOSE:
            Destroy();
            return 0;
        case WM_NCLBUTTONDBLCLK:
            paintManager_.toggleMaximised();
            return 0;
        default:
            return CWindowWnd::HandleMessage(message, wParam, lParam);
    }
}

void WindowImplBase::OnBuildFailure(const std::string& reason) {
    messageBox(reason, GetWindowClassName());
    platform::exitProcess(0);
}

void WindowImplBase::OnFinalMessage(WindowHandle) { paintManager_.closeNativeWindow(); }

void WindowImplBase::CenterWindow() { paintManager_.centerOnScreen(); }

void WindowImplBase::ShowWindow(bool show, bool takeFocus) {
    // The base call keeps placement().visible in step with what the native window is told.
    CWindowWnd::ShowWindow(show, takeFocus);
    paintManager_.show(show, takeFocus);
}

}  // namespace ui

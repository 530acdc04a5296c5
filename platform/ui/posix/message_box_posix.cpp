/*
 * Shows a text with a single button and holds the caller until it is answered. messageBox picks
 * the way: a hook if one is set, a window when the environment names a display, otherwise a
 * written line. The window lives on the display thread, whichever thread asks, and the two share a
 * BoxState whose modal loop holds the asker until the window's final message. A box that cannot be
 * opened falls back to the written line, so the loop has to be finished on that path too.
 */
#include "platform/ui/message_box.h"
#include "platform/ui/message_box_hook.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ui/posix/display_thread.h"
#include "platform/ui/window.h"
#include "platform/ui/window_impl_base.h"

namespace ui {
namespace {

// Never destroyed: boxes may open while the process exits.
std::mutex& windowHookMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

MessageBoxWindowHook& windowHookSlot() {
    static auto* hook = new MessageBoxWindowHook;
    return *hook;
}

// Judges by the environment alone, without starting SDL. The offscreen and dummy drivers count as
// no display even when DISPLAY is set, since nobody could see the box or press its button. A
// variable that is set but empty counts as unset.
bool hasDisplay() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Makes the text fit for a double-quoted attribute of the skin XML. A line break becomes a space
// because the box lays its text out in one line.
std::string escapeXml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += ' '; break;
            default: out += c;
        }
    }
    return out;
}

// Counts the bytes that do not continue a UTF-8 sequence (those are 10xxxxxx), so 确定 is six bytes
// but two code points.
std::size_t codePoints(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// What the asking thread and the box's window share.
struct BoxState {
    // Written before the box is opened and only read after that, so they need no lock.
    std::string text, caption;
    ModalLoop loop;  // the asking thread's
};

// The box builds its skin in memory and deletes itself in OnFinalMessage, so it must be made with
// new and not touched once it has closed.
class MessageBoxWindow : public WindowImplBase {
public:
    explicit MessageBoxWindow(std::shared_ptr<BoxState> state) : state_(std::move(state)) {}

    const char* GetWindowClassName() const override { return "MessageBox"; }
    std::string GetSkinFolder() override { return ""; }
    std::string GetSkinFile() override { return ""; }

    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        switch (message) {
            case WM_KEYDOWN:
                // Destroy may end in OnFinalMessage, which deletes this object, so nothing here
                // uses a member after it.
                if (wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_SPACE) Destroy();
                return 0;
            case WM_LBUTTONUP: {
                // The position comes packed, x in the low 16 bits and y in the next 16: 0x006E0096
                // is x 150, y 110. In a box 280 wide the button spans 96 to 184 and 100 to 128, so
                // that release closes it.
                const int x = static_cast<int>(lParam & 0xFFFF);
                const int y = static_cast<int>((lParam >> 16) & 0xFFFF);
                const CControlUI* ok = paintManager().FindControl("ok");
                const Rect r = ok != nullptr ? ok->GetPos() : Rect{};
                if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) Destroy();
                return 0;
            }
            case WM_NCLBUTTONDBLCLK:
                return 0;  // a box keeps its size
            default:
                return WindowImplBase::HandleMessage(message, wParam, lParam);
        }
    }

    void OnFinalMessage(WindowHandle window) override {
        WindowImplBase::OnFinalMessage(window);
        // The base class has finished with the window by now, so the asker may go on. The delete
        // comes last because state_ is a member.
        state_->loop.finish();
        delete this;
    }

protected:
    bool LoadSkinXml(std::string& xml, std::string&) override {
        // Wide enough for the text in one line, within reason.
        const int width = static_cast<int>(std::clamp<std::size_t>(codePoints(state_->text) * 15 + 64, 280, 900));
        const std::string w = std::to_string(width);
        // Centres a button 88 wide: a width of 364 puts it from 138 to 226.
        const std::string button = std::to_string((width - 88) / 2) + ",100," + std::to_string((width + 88) / 2) + ",128";
        xml = "<Window size=\"" + w + ",144\">"
              "<Font id=\"0\" name=\"微软雅黑\" size=\"14\" default=\"true\"/>"
              "<VerticalLayout bkcolor=\"#FFF3F3F3\">"
              "<Control float=\"true\" pos=\"0,0," + w + ",30\" bkcolor=\"#FF2B579A\"/>"
              "<Label name=\"caption\" float=\"true\" pos=\"12,0," + std::to_string(width - 12) +
              ",30\" textcolor=\"#FFFFFFFF\" text=\"" + escapeXml(state_->caption) + "\"/>"
              "<Label name=\"text\" float=\"true\" pos=\"16,44," + std::to_string(width - 16) +
              ",84\" textcolor=\"#FF202020\" align=\"center\" text=\"" + escapeXml(state_->text) + "\"/>"
              "<Label name=\"ok\" float=\"true\" pos=\"" + button +
              "\" bkcolor=\"#FF2B579A\" textcolor=\"#FFFFFFFF\" align=\"center\" text=\"确定\"/>"
              "</VerticalLayout></Window>";
        return true;
    }

    // Not the program's failure: the caller falls back to the line on standard error.
    void OnBuildFailure(const std::string&) override {}

private:
    std::shared_ptr<BoxState> state_;
};

// On the display thread: makes and shows the box; false when it cannot be made (then the box is
// gone again and the loop finished).
bool openBox(const std::shared_ptr<BoxState>& state) {
    auto* box = new MessageBoxWindow(state);  // deletes itself when closed
    if (!box->Create({}, state->caption, 0, 0, 0, 0, 280, 144)) return false;  // OnFinalMessage ran
    box->CenterWindow();
    box->ShowWindow(true, true);
    MessageBoxWindowHook hook;
    {
        // The hook is copied under the lock and called without it, so it may itself call
        // setMessageBoxWindowHook without a deadlock.
        std::lock_guard lock(windowHookMutex());
        hook = windowHookSlot();
    }
    if (hook) hook(*box, box->paintManager());
    return true;
}

}  // namespace

int showMessageBoxWindow(std::string_view text, std::string_view caption) {
    // The modal loop belongs to the thread that constructs it, so the state has to be made here,
    // on the asking thread.
    auto state = std::make_shared<BoxState>();
    state->text = text;
    state->caption = caption;
    if (onDisplayThread()) {
        if (!openBox(state)) return writeMessageBoxLine(text, caption);
        state->loop.run();
        return kMessageBoxOk;  // the box has one button
    }
    // Another thread draws the box; this one waits and serves what is sent to it meanwhile.
    bool opened = false;
    // A helper thread does the waiting for the display thread, which leaves this one free to run
    // its loop at once. Capturing by reference works because join comes before the locals go.
    std::thread ask([&] {
        const bool ran = runOnDisplayThread([&] { opened = openBox(state); });
        // No window will finish the loop in this case, so it is done here. After a failed Create
        // it may be finished already, and a second time changes nothing.
        if (!ran || !opened) state->loop.finish();
    });
    state->loop.run();
    // Reading opened is only sound after the join, as the display thread writes it.
    ask.join();
    if (!opened) return writeMessageBoxLine(text, caption);
    return kMessageBoxOk;  // the box has one button
}

int messageBox(std::string_view text, std::string_view caption) {
    const MessageBoxHook hook = currentMessageBoxHook();
    if (!hook) return hasDisplay() ? showMessageBoxWindow(text, caption) : writeMessageBoxLine(text, caption);
    // With a hook no window is opened: the line is written first, then the hook gives the answer.
    writeMessageBoxLine(text, caption);
    return answerThroughHook(hook, text, caption);
}

// An empty hook turns it off, as openBox tests it before the call. A box that has already taken
// its copy keeps the earlier one.
void setMessageBoxWindowHook(MessageBoxWindowHook hook) {
    std::lock_guard lock(windowHookMutex());
    windowHookSlot() = std::move(hook);
}

}  // namespace ui

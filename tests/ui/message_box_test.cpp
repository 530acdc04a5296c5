#include "platform/ui/message_box.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/ui/posix/display_thread.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/window.h"
#include "tests/ui/test_images.h"

namespace {

class CountingWindow : public ui::CWindowWnd {
public:
    std::intptr_t HandleMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override {
        // Records the serving thread; the 77 below is an unusual value that shows the sender
        // received this very answer.
        handledOn = std::this_thread::get_id();
        return 77;
    }
    // Atomic because the handler and the checking test may be on different threads.
    std::atomic<std::thread::id> handledOn;
};

struct HookGuard {
    // Runs on every way out of the test, also after a failed ASSERT, so the hook does not stay set
    // for later tests.
    ~HookGuard() { ui::setMessageBoxHook({}); }
};

}  // namespace

TEST(MessageBox, WithoutADisplayItIsALineOnStandardErrorAnsweredOk) {
    uitest::useOffscreenVideo();
    testing::internal::CaptureStderr();
    const int answer = ui::messageBox("游戏损坏！无法启动！", "提示");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, ui::kMessageBoxOk);
    EXPECT_EQ(err, "提示: 游戏损坏！无法启动！\n");
}

TEST(MessageBox, HookAnswersWhileTheBoxThreadServesSentMessages) {
    HookGuard guard;
    CountingWindow window;
    ASSERT_TRUE(window.Create());
    std::string seenText, seenCaption;
    std::intptr_t sentResult = 0;
    ui::setMessageBoxHook([&](std::string_view text, std::string_view caption) {
        seenText = text;
        seenCaption = caption;
        // Another thread sends to the box's window while the box is open; it must be served.
        sentResult = ui::sendMessage(window.GetHWND(), 1, 0, 0);
        return 2;
    });
    // Swallows what the box may print, to keep it out of the test output.
    testing::internal::CaptureStderr();
    const int answer = ui::messageBox("text", "caption");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(seenText, "text");
    EXPECT_EQ(seenCaption, "caption");
    EXPECT_EQ(sentResult, 77);
    // The test thread created the window and is waiting inside messageBox, so the message must
    // have been handled during that wait.
    EXPECT_EQ(window.handledOn.load(), std::this_thread::get_id());
}

namespace {

struct WindowHookGuard {
    ~WindowHookGuard() { ui::setMessageBoxWindowHook({}); }
};

// Packs a mouse position as the window messages expect it, y above the low 16 bits and x in them:
// at(3, 2) is 2 * 65536 + 3 = 131075. Meant for small, non-negative coordinates.
std::intptr_t at(int x, int y) { return static_cast<std::intptr_t>(y << 16 | x); }

}  // namespace

TEST(MessageBoxWindow, ShowsItsTextAndServesSentMessagesUntilOkIsPressed) {
    uitest::useOffscreenVideo();
    WindowHookGuard guard;
    CountingWindow window;
    ASSERT_TRUE(window.Create());
    std::intptr_t sentResult = 0;
    std::thread sender;
    std::size_t textPixels = 0;
    std::uint32_t buttonCorner = 0;
    ui::setMessageBoxWindowHook([&](ui::CWindowWnd& box, ui::CPaintManagerUI& paint) {
        // Paints now, so that the frame read next already shows the box.
        paint.paintIfDue(std::chrono::steady_clock::now());
        const ui::Frame f = paint.LastPresentedFrame();
        const ui::Rect text = paint.FindControl("text")->GetPos();
        for (int y = text.top; y < text.bottom; ++y) {
            // Counts the pixels in the text area that differ from the background colour; a box
            // without visible text would give about none.
            for (int x = text.left; x < text.right; ++x) textPixels += f.at(x, y) != 0xFFF3F3F3u;
        }
        const ui::Rect ok = paint.FindControl("ok")->GetPos();
        // One pixel inside the corner, away from the label, where the button's own fill is
        // expected.
        buttonCorner = f.at(ok.left + 1, ok.top + 1);
        const ui::WindowHandle handle = box.GetHWND();
        // The handle is copied because it is local to the hook, which returns before the thread is
        // done. A separate thread is needed since the box serves messages only after the hook has
        // returned.
        sender = std::thread([&, handle] {
            sentResult = ui::sendMessage(window.GetHWND(), 1, 0, 0);  // served while the box is open
            // Sent after the first message was answered, so Return cannot close the box too early.
            ui::sendMessage(handle, ui::WM_KEYDOWN, ui::VK_RETURN, 0);
        });
    });
    EXPECT_EQ(ui::showMessageBoxWindow("游戏损坏！无法启动！", "提示"), ui::kMessageBoxOk);
    // Needed before sentResult is read, and because destroying a joinable std::thread ends the
    // program.
    sender.join();
    EXPECT_EQ(sentResult, 77);
    EXPECT_EQ(window.handledOn.load(), std::this_thread::get_id());
    EXPECT_GT(textPixels, 50u);
    EXPECT_EQ(buttonCorner, 0xFF2B579Au);
}

TEST(MessageBoxWindow, AskedFromAnotherThreadItIsDrawnByTheDisplayThreadAndClosedByAClickOnOk) {
    uitest::useOffscreenVideo();
    WindowHookGuard guard;
    // Makes the test thread the one that draws, so the request from the other thread has to be
    // passed over to it.
    ui::claimDisplayThread();  // as the first skinned window does
    std::thread::id drawnOn;
    bool secondClickDelivered = false;
    ui::setMessageBoxWindowHook([&](ui::CWindowWnd& box, ui::CPaintManagerUI& paint) {
        drawnOn = std::this_thread::get_id();
        const ui::Rect ok = paint.FindControl("ok")->GetPos();
        ui::sendMessage(box.GetHWND(), ui::WM_LBUTTONUP, 0, at(1, 1));  // beside the button: stays open
        // Posted, not sent, so it is handled after the hook returns. Its result also tells whether
        // the box was still there after the click beside the button.
        secondClickDelivered = ui::postMessage(box.GetHWND(), ui::WM_LBUTTONUP, 0,
                                               at((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2));
    });
    class QuitWindow : public ui::CWindowWnd {
    public:
        std::intptr_t HandleMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override {
            // Any message to this window ends the loop below.
            ui::postQuitMessage(0);
            return 0;
        }
    } quit;
    ASSERT_TRUE(quit.Create());
    int answer = 0;
    std::thread asker([&] {
        answer = ui::showMessageBoxWindow("text", "caption");
        // Posted only once the answer is in, so the loop cannot end while the box is still open.
        ui::postMessage(quit.GetHWND(), 1, 0, 0);
    });
    // Has to run on this thread: it both draws the box and handles its clicks while the asker
    // waits.
    ui::runMessageLoop();
    asker.join();
    EXPECT_EQ(answer, ui::kMessageBoxOk);
    EXPECT_EQ(drawnOn, std::this_thread::get_id());
    EXPECT_TRUE(secondClickDelivered);
}

#include "platform/ui/message_box.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform/ui/window.h"

namespace {

class CountingWindow : public ui::CWindowWnd {
public:
    std::intptr_t HandleMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override {
        handledOn = std::this_thread::get_id();
        return 77;
    }
    std::atomic<std::thread::id> handledOn;
};

struct HookGuard {
    ~HookGuard() { ui::setMessageBoxHook({}); }
};

}  // namespace

TEST(MessageBox, WithoutADisplayItIsALineOnStandardErrorAnsweredOk) {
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
    testing::internal::CaptureStderr();
    const int answer = ui::messageBox("text", "caption");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(seenText, "text");
    EXPECT_EQ(seenCaption, "caption");
    EXPECT_EQ(sentResult, 77);
    EXPECT_EQ(window.handledOn.load(), std::this_thread::get_id());
}

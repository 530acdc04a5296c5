#include "platform/ui/paint_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "platform/ui/gif_anim.h"
#if !defined(_WIN32)
#include "platform/ui/posix/fonts.h"
#endif
#include "platform/ui/label.h"
#include "platform/ui/window_impl_base.h"
#include "tests/ui/test_images.h"

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kQuit = ui::WM_USER + 1;

class SkinnedWindow : public ui::WindowImplBase {
public:
    explicit SkinnedWindow(std::string skin = "7") : skin_(std::move(skin)) {}
    const char* GetWindowClassName() const override { return "ToolkitTest"; }
    std::string GetSkinFolder() override { return ""; }
    std::string GetSkinFile() override { return skin_; }
    int GetResourceType() const override { return ui::kSkinFromResource; }
    void InitWindow() override { initialised = paintManager().FindControl("text") != nullptr; }
    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message == kQuit) {
            ui::postQuitMessage(0);
            return 0;
        }
        return WindowImplBase::HandleMessage(message, wParam, lParam);
    }
    bool initialised = false;

    ui::WindowHandle create() {
        return Create({}, "测试", ui::WS_VISIBLE | ui::WS_OVERLAPPEDWINDOW, ui::WS_EX_TOOLWINDOW, 0, 0, 400, 600);
    }

private:
    std::string skin_;
};

class PaintManager : public testing::Test {
protected:
    static void SetUpTestSuite() {
        uitest::useOffscreenVideo();
        uitest::registerFixtureImages();
    }
    void SetUp() override { ASSERT_TRUE(window.create()); }

    ui::Frame paint() {
        pm().paintIfDue(std::chrono::steady_clock::now());
        return pm().LastPresentedFrame();
    }
    ui::CPaintManagerUI& pm() { return window.paintManager(); }
    ui::CLabelUI& label() { return *dynamic_cast<ui::CLabelUI*>(pm().FindControl("text")); }

    SkinnedWindow window;
};

std::uint8_t alpha(std::uint32_t argb) { return static_cast<std::uint8_t>(argb >> 24); }

// First and last column with painted pixels within the rows [top, bottom); -1 when none.
std::pair<int, int> paintedColumns(const ui::Frame& f, int top, int bottom) {
    int first = -1, last = -1;
    for (int x = 0; x < f.width; ++x) {
        for (int y = top; y < bottom; ++y) {
            if (alpha(f.at(x, y)) != 0) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

}  // namespace

TEST_F(PaintManager, ControlsArePaintedAtTheirPlacesAndSizesOnATransparentBackground) {
    EXPECT_TRUE(window.initialised);
    const ui::Frame f = paint();
    ASSERT_EQ(f.width, 200);  // the skin's size, not Create's
    ASSERT_EQ(f.height, 120);

    // The box: 40x20 at 10,5, its image's two halves.
    EXPECT_EQ(f.at(10, 5), 0xFFFF0000u);
    EXPECT_EQ(f.at(29, 24), 0xFFFF0000u);
    EXPECT_NEAR(alpha(f.at(49, 24)), 0x80, 2);  // half covered, blue as shown over black
    EXPECT_NEAR(f.at(49, 24) & 0xFFFFFFu, 0x80u, 2);
    for (auto [x, y] : {std::pair{9, 5}, {50, 5}, {10, 4}, {10, 25}, {150, 40}}) {
        EXPECT_EQ(alpha(f.at(x, y)), 0) << x << "," << y;
    }
    // The animation takes its image's size (8x8) at 60,5 and starts on its first frame.
    EXPECT_EQ(f.at(60, 5), 0xFF0000FFu);
    EXPECT_EQ(f.at(67, 12), 0xFF0000FFu);
    EXPECT_EQ(alpha(f.at(68, 5)), 0);
    EXPECT_EQ(alpha(f.at(60, 13)), 0);

    EXPECT_EQ(pm().FindControl("box")->GetPos(), (ui::Rect{10, 5, 50, 25}));
    EXPECT_EQ(pm().FindControl("anim")->GetPos(), (ui::Rect{60, 5, 68, 13}));
    EXPECT_EQ(pm().FindControl("missing"), nullptr);
    EXPECT_EQ(pm().FindControl(""), nullptr);
}

TEST_F(PaintManager, LabelTextIsAlignedWithinItsFixedWidthAndClipped) {
    struct Case {
        unsigned style;
        int width;
        const char* text;
        int wantFirstMin, wantFirstMax, wantLastMin, wantLastMax;
    };
    // The label starts at x 10; its text is drawn within [10, 10 + width).
    const Case cases[] = {
        {ui::DT_LEFT, 180, "Wi", 10, 13, 11, 60},
        {ui::DT_RIGHT, 180, "Wi", 120, 186, 186, 189},
        {ui::DT_LEFT, 40, "WWWWWWWWWW", 10, 11, 47, 49},  // clipped on the right
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::to_string(c.style) + "/" + std::to_string(c.width));
        label().SetText(c.text);
        label().SetTextStyle(c.style);
        label().SetFixedWidth(c.width);
        label().NeedParentUpdate();
        const auto [first, last] = paintedColumns(paint(), 60, 90);
        EXPECT_EQ(label().GetPos(), (ui::Rect{10, 60, 10 + c.width, 90}));
        EXPECT_GE(first, c.wantFirstMin);
        EXPECT_LE(first, c.wantFirstMax);
        EXPECT_GE(last, c.wantLastMin);
        EXPECT_LE(last, c.wantLastMax);
    }
    // Centred: the text's middle is the label's middle, for either width.
    for (int width : {180, 80}) {
        label().SetText("正在检测版本");
        label().SetTextStyle(ui::DT_CENTER);
        label().SetFixedWidth(width);
        label().NeedParentUpdate();
        const auto [first, last] = paintedColumns(paint(), 60, 90);
        ASSERT_GE(first, 10) << width;
        EXPECT_NEAR((first + last) / 2.0, 10 + width / 2.0, 2.0) << width;
    }
}

TEST_F(PaintManager, LabelColoursIgnoreAlphaAndFollowTheEnabledState) {
    label().SetText("WWWW");
    auto has = [](const ui::Frame& f, std::uint32_t colour) {
        return std::find(f.pixels.begin(), f.pixels.end(), colour) != f.pixels.end();
    };
    ui::Frame f = paint();
    EXPECT_TRUE(has(f, 0xFFFFFFFFu));  // "#00FFFFFF" draws opaque white
    label().SetEnabled(false);
    f = paint();
    EXPECT_FALSE(has(f, 0xFFFFFFFFu));
    EXPECT_TRUE(has(f, 0xFF00FF00u));
}

TEST_F(PaintManager, AnimationFollowsItsFrameDelaysLoopsAndPaintsOnlyWhenAFrameIsDue) {
    const auto t0 = std::chrono::steady_clock::now();
    auto colourAt = [&](std::chrono::milliseconds t) {
        pm().paintIfDue(t0 + t);
        return pm().LastPresentedFrame().at(63, 8);
    };
    EXPECT_EQ(colourAt(0ms), 0xFF0000FFu);
    const auto painted = pm().PresentedFrameCount();
    EXPECT_EQ(colourAt(99ms), 0xFF0000FFu);
    EXPECT_EQ(pm().PresentedFrameCount(), painted);  // nothing changed, nothing painted
    EXPECT_EQ(colourAt(100ms), 0xFF00FF00u);
    EXPECT_EQ(colourAt(399ms), 0xFF00FF00u);
    EXPECT_EQ(colourAt(400ms), 0xFFFF0000u);
    EXPECT_EQ(colourAt(599ms), 0xFFFF0000u);
    EXPECT_EQ(colourAt(600ms), 0xFF0000FFu);  // and round again
    EXPECT_EQ(colourAt(700ms), 0xFF00FF00u);
    EXPECT_EQ(pm().PresentedFrameCount(), painted + 4);
    EXPECT_EQ(pm().LastPresentedFrame().at(10, 5), 0xFFFF0000u);  // a new frame repaints its place only
}

TEST_F(PaintManager, TheMessageLoopRepaintsForAnimationAndTextsSetOnOtherThreadsWithoutSpinning) {
    const ui::WindowHandle handle = window.GetHWND();
    std::atomic<bool> textSeen{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(200ms);
        label().SetText("WWWW");  // from another thread, as a download's progress is
        for (int i = 0; i < 200 && !textSeen; ++i) {
            const ui::Frame f = pm().LastPresentedFrame();
            textSeen = f.width > 0 && paintedColumns(f, 60, 90).first >= 0;
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(700ms);
        ui::postMessage(handle, kQuit, 0, 0);
    });
    ui::CPaintManagerUI::MessageLoop();
    worker.join();
    EXPECT_TRUE(textSeen);
    // About a second of a 600 ms cycle of three frames, and one text: a handful of paints. A loop
    // that painted whenever it woke would paint hundreds.
    EXPECT_GE(pm().PresentedFrameCount(), 4u);
    EXPECT_LE(pm().PresentedFrameCount(), 20u);
}

// An animation with transparent parts over an image and a label, as the update window's spinner
// lies over its logo, beside one a later control covers. What a new frame shows must be exactly
// what painting everything again shows: frame after frame, round the loop again, and after the
// label beneath changed colour.
TEST(AnimationOverOtherControls, EveryFrameShowsWhatPaintingEverythingAgainShows) {
    uitest::useOffscreenVideo();
    uitest::registerFixtureImages();
    SkinnedWindow window("9");
    ASSERT_TRUE(window.create());
    ui::CPaintManagerUI& pm = window.paintManager();
    auto& gif = *dynamic_cast<ui::CGifAnimUI*>(pm.FindControl("free"));
    auto& label = *dynamic_cast<ui::CLabelUI*>(pm.FindControl("text"));
    ASSERT_EQ(gif.GetPos(), (ui::Rect{4, 4, 100, 36}));
    auto t = std::chrono::steady_clock::now();
    pm.paintIfDue(t);
    auto differing = [](const ui::Frame& a, const ui::Frame& b) {
        if (a.pixels.size() != b.pixels.size()) return -1;
        int n = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
        return n;
    };
    auto countIn = [](const ui::Frame& f, const ui::Rect& r, std::uint32_t colour) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) n += f.at(x, y) == colour;
        }
        return n;
    };
    const std::uint32_t kBars[] = {0xFFFF00u, 0x00FFFFu, 0xFF00FFu};
    for (std::uint32_t textColour : {0xFFFFFFFFu, 0xFF00FF00u}) {
        SCOPED_TRACE(textColour);
        label.SetTextColor(textColour);
        // Two rounds of animation frames alone (one of them skipped, as when the thread was
        // late), then each frame again with everything repainted.
        std::vector<std::pair<int, ui::Frame>> shown;
        for (int i = 0; i < 7; ++i) {
            t += i == 4 ? 200ms : 100ms;
            pm.paintIfDue(t);
            shown.emplace_back(gif.GetCurrentFrame(), pm.LastPresentedFrame());
        }
        std::map<int, ui::Frame> repainted;
        for (int i = 0; i < 3; ++i) {
            t += 100ms;
            pm.paintIfDue(t);
            pm.invalidate();
            pm.paintIfDue(t);
            repainted[gif.GetCurrentFrame()] = pm.LastPresentedFrame();
        }
        ASSERT_EQ(repainted.size(), 3u);
        for (const auto& [index, frame] : shown) {
            SCOPED_TRACE(index);
            EXPECT_EQ(differing(frame, repainted[index]), 0);
            // The frame's bar, and the label's text through the transparent rest.
            EXPECT_EQ(frame.at(4 + index * 32 + 5, 20) & 0xFFFFFFu, kBars[index]);
            EXPECT_GT(countIn(frame, gif.GetPos(), textColour), 0);
        }
    }
}

#if !defined(_WIN32)  // fontconfig's choice; the Windows faces are the system's font mapper's
TEST(Fonts, AFaceThatIsNotInstalledFallsBackToAChineseFace) {
    const auto named = ui::findFontFile("DejaVu Sans");
    ASSERT_TRUE(named);
    EXPECT_NE(named->path.find("DejaVuSans"), std::string::npos);
    const auto fallback = ui::findFontFile("微软雅黑");
    ASSERT_TRUE(fallback);
    EXPECT_NE(fallback->path.find("wqy-microhei"), std::string::npos);
}
#endif

TEST(SkinnedWindowDeathTest, ASkinThatCannotBeBuiltIsReportedAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uitest::useOffscreenVideo();
    EXPECT_EXIT(
        {
            SkinnedWindow broken("8");
            broken.create();
        },
        testing::ExitedWithCode(0), "ToolkitTest: no skin resource XML:8");
}

TEST(SkinnedWindowLifetime, CloseDestroysTheWindowAndEndsWithOnFinalMessage) {
    uitest::useOffscreenVideo();
    uitest::registerFixtureImages();
    class Closing : public SkinnedWindow {
    public:
        std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
            if (message == ui::WM_DESTROY) destroyed = true;
            return SkinnedWindow::HandleMessage(message, wParam, lParam);
        }
        void OnFinalMessage(ui::WindowHandle window) override {
            SkinnedWindow::OnFinalMessage(window);
            finalAfterDestroy = destroyed;
        }
        bool destroyed = false;
        bool finalAfterDestroy = false;
    } window;
    const ui::WindowHandle handle = window.create();
    ASSERT_TRUE(handle);
    ui::sendMessage(handle, ui::WM_CLOSE, 0, 0);
    EXPECT_TRUE(window.finalAfterDestroy);
    EXPECT_FALSE(ui::postMessage(handle, ui::WM_USER, 0, 0));  // the handle names no window now
    // Its controls outlive the native window, so a late text from another thread is harmless.
    auto* label = dynamic_cast<ui::CLabelUI*>(window.paintManager().FindControl("text"));
    ASSERT_NE(label, nullptr);
    label->SetText("late");
    EXPECT_EQ(label->GetText(), "late");
}

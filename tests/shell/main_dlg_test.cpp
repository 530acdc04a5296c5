#include "shell/main_dlg.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/messaging_hub.h"
#include "platform/process.h"
#include "platform/ui/gif_anim.h"
#include "platform/ui/label.h"
#include "platform/ui/message_box.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/resources.h"
#include "shell/window_messages.h"
#include "tests/fixtures/program_sandbox.h"
#include "tests/fixtures/sdl_pixels.h"
#include "tests/fixtures/temp_folder.h"
#include "tools/signing.h"

using namespace std::chrono_literals;
using testing_support::readFile;
using testing_support::recordedStarts;
using testing_support::TempFolder;

namespace {

// Tests the condition before the first sleep, so one that already holds costs no time. The
// condition runs on the calling thread, usually the checker, while the window thread goes on
// working.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Null if the control found under that name is not a label.
ui::CLabelUI* label(CMainDlg& window, const char* name) {
    return dynamic_cast<ui::CLabelUI*>(window.paintManager().FindControl(name));
}

class UpdateWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
        game_ = home_.becomeHome();
        std::filesystem::create_directories(game_);
        std::filesystem::create_directories(home_.file("Desktop"));
        record_ = home_.file("starts.txt");
        ::setenv("LL_RECORD_FILE", record_.c_str(), 1);
        // Answers a box with OK at once, so none waits for a click, and keeps it as "caption:
        // text" for comparison. The lock lets one thread add a box while another reads the list.
        ui::setMessageBoxHook([this](std::string_view text, std::string_view caption) {
            std::lock_guard lock(mutex_);
            boxes_.push_back(std::string(caption) + ": " + std::string(text));
            return ui::kMessageBoxOk;
        });
        hub_.role(1);
    }
    void TearDown() override {
        // The hook holds a pointer to this fixture and must be gone before the fixture is.
        ui::setMessageBoxHook({});
        ::unsetenv("LL_RECORD_FILE");
    }

    // Places the stand-in program in the game folder under `name`, signed by the build's key.
    std::string placeProgram(const std::string& name, bool sign = true) {
        const std::string path = game_ + name;
        // A signature left from an earlier round would otherwise lie beside the new, supposedly
        // unsigned copy.
        std::filesystem::remove(path + ".sig");
        std::filesystem::copy_file(LL_RECORDING_PROGRAM, path, std::filesystem::copy_options::overwrite_existing);
        std::string error;
        if (sign) {
            EXPECT_TRUE(signing::signFile(path, LL_DEMO_SIGNING_KEY, error)) << error;
        }
        return path;
    }

    // Makes the update window on this thread as the program does, runs `checks` on another
    // thread while this one serves the window, then closes it.
    void runWindow(const std::function<void(CMainDlg&)>& checks, ipc::MessagingHub& hub) {
        MainDlgEnvironment environment;
        environment.hub = &hub;
        environment.endProgram = [this] { ++ends_; };
        environment.startUpdate = [this](UpdateState&) { ++updateRuns_; };
        environment.exitPause = exitPause_;
        auto* window = new CMainDlg(environment);
        const ui::WindowHandle handle =
            window->Create(ui::WindowHandle{}, kWindowTitle, ui::WS_VISIBLE | ui::WS_OVERLAPPEDWINDOW,
                           ui::WS_EX_TOOLWINDOW, 0, 0, kWindowWidth, kWindowHeight);
        ASSERT_TRUE(handle);
        window->CenterWindow();
        window->ShowWindow(true, true);
        std::thread checker([&] {
            checks(*window);
            ui::sendMessage(handle, ui::WM_CLOSE, 0, 0);
        });
        ui::CPaintManagerUI::MessageLoop();
        checker.join();
    }
    void runWindow(const std::function<void(CMainDlg&)>& checks) { runWindow(checks, hub_); }

    // Returns a copy, so the comparison needs no lock.
    std::vector<std::string> boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }

    TempFolder home_;
    std::string game_;
    std::string record_;
    ipc::MessagingHub hub_;
    // Atomic because the window's callbacks count while the checker thread reads.
    std::atomic<int> ends_{0};
    std::atomic<int> updateRuns_{0};
    std::chrono::milliseconds exitPause_{0};
    std::mutex mutex_;
    std::vector<std::string> boxes_;
};

TEST_F(UpdateWindowTest, StartsTheUpdateRunOnceWithTheCheckingStatus) {
    runWindow([&](CMainDlg& window) {
        EXPECT_EQ(updateRuns_.load(), 1);
        EXPECT_EQ(label(window, "UPDATE_TIP")->GetText(), kCheckingTip);
        EXPECT_EQ(label(window, "UPDATE_PROGRESS")->GetText(), "");
        EXPECT_EQ(theUpdateWindow, &window);
    });
    EXPECT_EQ(ends_.load(), 0);
    EXPECT_TRUE(boxes().empty());
}

// The whole launch: shortcut, countdown to 100 %, one start of the signed login client, the
// endpoint emptied and kept empty through the pause although the heartbeat was running.
TEST_F(UpdateWindowTest, FinishedUpdateCountsDownAndStartsTheLoginClientOnce) {
    const std::string client = placeProgram("Login.exe");
    exitPause_ = 1300ms;  // longer than a heartbeat period
    // A starting value that differs from the empty text expected later, so that a check never
    // reached cannot pass as an emptied endpoint.
    std::string endpointAtEnd = "<not ended>";
    ipc::MessagingHub hub;
    hub.role(1);
    hub.startHeartbeat();
    // Waits for the first heartbeat in the endpoint. Otherwise an empty endpoint at the end could
    // mean that it had never been filled.
    ASSERT_TRUE(waitFor([&] { return !hub.receive(1).empty(); }));
    runWindow(
        [&](CMainDlg& window) {
            ui::sendMessage(window.GetHWND(), UM_UPDATE_FINISHED, 0, 0);
            ASSERT_TRUE(waitFor([&] { return ends_.load() > 0; }));
            // Read once the program has ended, that is after a pause in which a running heartbeat
            // would have written again.
            endpointAtEnd = hub.receive(1);
            std::this_thread::sleep_for(100ms);  // time for a second start, if there were one
            EXPECT_EQ(label(window, "UPDATE_TIP")->GetText(), kCountdownTip);
            EXPECT_EQ(label(window, "UPDATE_PROGRESS")->GetText(), "（100%）");
        },
        hub);
    EXPECT_EQ(ends_.load(), 1);
    EXPECT_EQ(endpointAtEnd, "");
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(std::filesystem::exists(home_.path() + "/Desktop/Brivane.desktop"));

    const auto recorded = recordedStarts(record_);
    ASSERT_EQ(recorded.size(), 1u);
    // The recording program notes its working folder, its own path and its arguments; three lines
    // therefore mean exactly one argument, the launch token.
    ASSERT_EQ(recorded[0].size(), 3u);
    // The login client inherits the working folder of this process, unlike the installer, which is
    // started in the game folder.
    EXPECT_EQ(recorded[0][0], "cwd=" + std::filesystem::current_path().string());
    EXPECT_EQ(recorded[0][1], "arg=" + client);
    const std::string pid = std::to_string(platform::currentProcessId());
    // The token is the process id, a hyphen and a number of seconds. The seconds vary from run to
    // run, so the next check only asks that something follows the hyphen.
    EXPECT_TRUE(recorded[0][2].starts_with("arg=" + pid + "-")) << recorded[0][2];
    EXPECT_GT(recorded[0][2].size(), ("arg=" + pid + "-").size());
}

TEST_F(UpdateWindowTest, LoginClientWithoutAValidSignatureIsNotStarted) {
    std::string error;
    // With a second key pair, a signature can be correct in itself and still come from the wrong
    // key.
    ASSERT_TRUE(signing::generateKeyPair(home_.file("other.key"), home_.file("other.pub"), error)) << error;
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> cases = {
        {"unsigned", [&](const std::string&) {}},
        {"tampered",
         [&](const std::string& path) {
             ASSERT_TRUE(signing::signFile(path, LL_DEMO_SIGNING_KEY, error)) << error;
             // One byte appended after signing is enough: the signature is there, but no longer
             // fits the file.
             std::FILE* file = std::fopen(path.c_str(), "ab");
             std::fputc(0, file);
             std::fclose(file);
         }},
        {"signed by another key",
         [&](const std::string& path) {
             ASSERT_TRUE(signing::signFile(path, home_.file("other.key"), error)) << error;
         }},
    };
    for (const auto& [name, prepare] : cases) {
        SCOPED_TRACE(name);
        // All the cases run in one fixture, so the counts and boxes of the round before must go
        // first.
        ends_ = 0;
        boxes_.clear();
        prepare(placeProgram("Login.exe", false));
        // Fills the endpoint, so that finding it empty afterwards shows that the failed start
        // emptied it.
        ASSERT_TRUE(hub_.send(1, "{\"pid\":1,\"time\":1}"));
        // Sends the start message itself, which leaves out the countdown.
        runWindow([&](CMainDlg& window) { ui::sendMessage(window.GetHWND(), UM_START_LOGIN, 0, 0); });
        EXPECT_EQ(boxes(), std::vector<std::string>{"提示: 游戏损坏！无法启动！"});
        EXPECT_EQ(ends_.load(), 1);
        EXPECT_EQ(hub_.receive(1), "");
        EXPECT_TRUE(recordedStarts(record_).empty());
    }
}

TEST_F(UpdateWindowTest, InstallerStartsSilentlyInTheGameFolderAndTheProgramEnds) {
    const std::string installer = placeProgram("vorlInstall.exe");
    ASSERT_TRUE(hub_.send(1, "{\"pid\":1,\"time\":1}"));
    runWindow([&](CMainDlg& window) { ui::sendMessage(window.GetHWND(), UM_RUN_INSTALLER, 0, 0); });
    EXPECT_EQ(ends_.load(), 1);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(hub_.receive(1), "{\"pid\":1,\"time\":1}");  // left as it is

    // The installer is a process of its own and may write its record only after the window has
    // closed.
    ASSERT_TRUE(waitFor([&] { return !recordedStarts(record_).empty(); }));
    const auto recorded = recordedStarts(record_);
    ASSERT_EQ(recorded.size(), 1u);
    // The working folder is recorded without the slash at its end, while the /DIR= argument keeps
    // it.
    const std::string folder = game_.substr(0, game_.size() - 1);
    EXPECT_EQ(recorded[0], (std::vector<std::string>{"cwd=" + folder, "arg=" + installer, "arg=/SILENT",
                                                     "arg=/VERYSILENT", "arg=/DIR=" + game_}));
}

// Unlike a successful installer start, the refused one empties the endpoint; in both cases the
// program ends once.
TEST_F(UpdateWindowTest, UnsignedInstallerIsNotStarted) {
    placeProgram("vorlInstall.exe", false);
    ASSERT_TRUE(hub_.send(1, "{\"pid\":1,\"time\":1}"));
    runWindow([&](CMainDlg& window) { ui::sendMessage(window.GetHWND(), UM_RUN_INSTALLER, 0, 0); });
    EXPECT_EQ(boxes(), std::vector<std::string>{"提示: 游戏安装器损坏！无法启动！"});
    EXPECT_EQ(ends_.load(), 1);
    EXPECT_EQ(hub_.receive(1), "");
    EXPECT_TRUE(recordedStarts(record_).empty());
}

TEST_F(UpdateWindowTest, ShutdownIsActedOnOnce) {
    // With the own endpoint in the table, and without: then emptying it notifies the window again
    // from its own handler.
    std::array<std::string_view, 5> names = ipc::endpointNames;
    const std::string unopenable(400, 'x');
    // The array holds only a view of the string, so `unopenable` has to outlive its use.
    names[1] = unopenable;
    ipc::MessagingHub withoutEntry(names, 0ms);  // given up at once
    withoutEntry.role(1);
    for (ipc::MessagingHub* hub : {&hub_, &withoutEntry}) {
        SCOPED_TRACE(hub->hasEndpoint(1) ? "with entry" : "without entry");
        ends_ = 0;
        hub->send(1, "{\"pid\":1,\"time\":1}");
        runWindow(
            [&](CMainDlg& window) {
                // sendMessage returns after the window has handled the message, so the count is
                // checked without waiting: the end must come from within the handler, and the
                // second message must add none.
                EXPECT_EQ(ui::sendMessage(window.GetHWND(), UM_IPC_SHUTDOWN, 0, 0), 0);
                EXPECT_EQ(ends_.load(), 1);
                EXPECT_EQ(ui::sendMessage(window.GetHWND(), UM_IPC_SHUTDOWN, 0, 0), 0);
                EXPECT_EQ(ends_.load(), 1);
            },
            *hub);
        EXPECT_EQ(hub->receive(1), "");
    }
}

// A double click on a title bar normally maximizes the window; here the message is answered with 0
// and the rectangle stays the same.
TEST_F(UpdateWindowTest, DoubleClickOnTheFrameChangesNothing) {
    runWindow([&](CMainDlg& window) {
        const ui::Rect before = window.paintManager().windowRect();
        EXPECT_EQ(ui::sendMessage(window.GetHWND(), ui::WM_NCLBUTTONDBLCLK, 0, 0), 0);
        EXPECT_EQ(window.paintManager().windowRect(), before);
    });
}

// --- what the window shows ------------------------------------------------------------------

using Image = testing_support::SdlPixels;
using testing_support::sdlPixels;

Image resourceImage(const char* type, int number) {
    const auto bytes = ui::findResource(type, number);
    SDL_Surface* surface = IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
    if (surface == nullptr) return {};
    Image image = sdlPixels(surface);
    SDL_FreeSurface(surface);
    return image;
}

std::vector<Image> resourceFrames(const char* type, int number) {
    std::vector<Image> frames;
    const auto bytes = ui::findResource(type, number);
    IMG_Animation* animation =
        IMG_LoadAnimation_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
    if (animation == nullptr) return frames;
    for (int i = 0; i < animation->count; ++i) frames.push_back(sdlPixels(animation->frames[i]));
    IMG_FreeAnimation(animation);
    return frames;
}

// The largest difference in one of the three colour channels, without alpha: 0xFF102030 and
// 0xFF122330 differ by 2, 3 and 0, which gives 3.
int channelDistance(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16}) {
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    }
    return most;
}

// How many opaque pixels of `image`, placed at (left, top), the frame shows differently; pixels
// for which `skip` holds are not compared.
int mismatches(const ui::Frame& frame, const Image& image, int left, int top,
               const std::function<bool(int x, int y)>& skip = {}) {
    int wrong = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Translucent pixels are left out because their colour in the frame also depends on
            // what lies beneath them.
            if ((image.at(x, y) >> 24) != 0xFF || (skip && skip(left + x, top + y))) continue;
            // A channel may be off by up to 3 of 255 to allow for rounding; from 4 on the pixel
            // counts as wrong.
            if (channelDistance(frame.at(left + x, top + y), image.at(x, y)) > 3) ++wrong;
        }
    }
    return wrong;
}

// The horizontal span of the pixels in the labels' band that pass `test`; {-1,-1} when none.
std::pair<int, int> inkSpan(const ui::Frame& frame, const std::function<bool(std::uint32_t)>& test) {
    int first = -1, last = -1;
    // The rows are those of the labels, the columns those of the backdrop: 41 + 325 = 366. Both
    // ends of the resulting span are inclusive.
    for (int y = 306; y < 336; ++y) {
        for (int x = 41; x < 366; ++x) {
            if (!test(frame.at(x, y))) continue;
            if (first < 0 || x < first) first = x;
            last = std::max(last, x);
        }
    }
    return {first, last};
}

// Both colour tests leave a margin for smoothed text: the solid core of a glyph passes, its
// half-blended edges do not. Alpha is ignored.
bool white(std::uint32_t p) { return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200; }
bool green(std::uint32_t p) { return ((p >> 16) & 0xFF) < 90 && ((p >> 8) & 0xFF) > 180 && (p & 0xFF) < 90; }

// A frame presented after `count` frames had been.
ui::Frame frameAfter(CMainDlg& window, std::uint64_t count) {
    // `count` has to be read before the change whose effect is wanted; read afterwards, it might
    // already include the frame that shows it. On a timeout the test fails, but the last frame is
    // still returned.
    EXPECT_TRUE(waitFor([&] { return window.paintManager().PresentedFrameCount() > count; }));
    return window.paintManager().LastPresentedFrame();
}

TEST_F(UpdateWindowTest, ControlsAreDrawnAtTheirPlacesOnATransparentGround) {
    const Image logo = resourceImage("PNG", 120);
    const Image backdrop = resourceImage("PNG", 119);
    const std::vector<Image> spinner = resourceFrames("GIF", 118);
    // The sizes are asserted first because the places and overlaps below are worked out from them.
    ASSERT_EQ(logo.width, 377);
    ASSERT_EQ(logo.height, 276);
    ASSERT_EQ(backdrop.width, 325);
    ASSERT_EQ(backdrop.height, 45);
    ASSERT_GT(spinner.size(), 1u);
    ASSERT_EQ(spinner[0].width, 282);

    runWindow([&](CMainDlg& window) {
        auto* gif = dynamic_cast<ui::CGifAnimUI*>(window.paintManager().FindControl("gif"));
        ASSERT_NE(gif, nullptr);
        // Stops the animation, so that the frame number read below still belongs to the picture
        // presented.
        gif->PauseGif();
        const std::uint64_t seen = window.paintManager().PresentedFrameCount();
        // Any label change forces a paint of the paused state.
        window.setStatus("x", "");
        window.setStatus(kCheckingTip, "");
        const ui::Frame frame = frameAfter(window, seen);
        ASSERT_GE(frame.width, 400);
        ASSERT_GE(frame.height, 400);
        const Image& shown = spinner[static_cast<std::size_t>(gif->GetCurrentFrame())];

        // The spinner lies over the logo, so a logo pixel counts only where the spinner is fully
        // transparent. The logo's pixel at (60, 20) in the window, for example, depends on the
        // spinner's pixel (8, 18).
        const auto inSpinner = [&](int x, int y) {
            return x >= 52 && y >= 2 && x < 52 + 282 && y < 2 + 282 && (shown.at(x - 52, y - 2) >> 24) != 0;
        };
        // The labels' text lies over the backdrop, so their whole area is left out of its
        // comparison.
        const auto inLabels = [](int x, int y) { return x >= 58 && x < 356 && y >= 306 && y < 336; };
        EXPECT_EQ(mismatches(frame, logo, 12, 7, inSpinner), 0);
        EXPECT_EQ(mismatches(frame, shown, 52, 2), 0);
        EXPECT_EQ(mismatches(frame, backdrop, 41, 300, inLabels), 0);

        // Where no control paints, the window is transparent: its corners, and all below the skin.
        for (auto [x, y] : {std::pair{0, 0}, {399, 0}, {0, 399}, {5, 350}, {200, 390}}) {
            EXPECT_EQ(frame.at(x, y) >> 24, 0u) << x << "," << y;
        }
        // The skin ends at 400; if the window is taller, samples are taken every 37 rows below it.
        for (int y = 400; y < frame.height; y += 37) EXPECT_EQ(frame.at(200, y) >> 24, 0u) << y;
    });
}

TEST_F(UpdateWindowTest, StatusTextsTakeTheirWidthsAndAlignments) {
    runWindow([&](CMainDlg& window) {
        ui::CLabelUI* tip = label(window, "UPDATE_TIP");
        ui::CLabelUI* progress = label(window, "UPDATE_PROGRESS");

        // Without a percentage: the status centred over 58..348, nothing in green.
        std::uint64_t seen = window.paintManager().PresentedFrameCount();
        window.setStatus(kCheckingTip, "");
        ui::Frame frame = frameAfter(window, seen);
        EXPECT_EQ(tip->GetFixedWidth(), 290);
        EXPECT_EQ(tip->GetPos(), (ui::Rect{58, 306, 348, 336}));
        EXPECT_EQ(progress->GetTextStyle(), ui::DT_RIGHT);
        auto [left, right] = inkSpan(frame, white);
        ASSERT_GE(left, 58);
        // The span includes its last pixel, hence the + 1. The centre of 58..348 is (58 + 348) / 2
        // = 203, with 4 pixels of play for the shape of the glyphs.
        EXPECT_NEAR((left + right + 1) / 2.0, 203, 4);
        EXPECT_EQ(inkSpan(frame, green).first, -1);

        // With one, set from another thread as the download phase does: the status centred over
        // 58..238 and the percentage from 246 on, in green.
        seen = window.paintManager().PresentedFrameCount();
        window.setStatus("正在下载资源", "（42%）");
        ASSERT_TRUE(waitFor([&] { return progress->GetText() == "（42%）"; }));
        frame = frameAfter(window, seen);
        // The frame before this one may have been painted before both labels were set. The count
        // is read again now that the percentage is in place, so this frame shows the finished
        // state; the running animation keeps new frames coming.
        frame = frameAfter(window, window.paintManager().PresentedFrameCount());
        EXPECT_EQ(tip->GetFixedWidth(), 180);
        EXPECT_EQ(tip->GetPos(), (ui::Rect{58, 306, 238, 336}));
        EXPECT_EQ(progress->GetTextStyle(), ui::DT_LEFT);
        std::tie(left, right) = inkSpan(frame, white);
        ASSERT_GE(left, 58);
        EXPECT_LE(right, 238);
        // The narrower label has its centre at (58 + 238) / 2 = 148.
        EXPECT_NEAR((left + right + 1) / 2.0, 148, 4);
        const auto [greenLeft, greenRight] = inkSpan(frame, green);
        EXPECT_GE(greenLeft, 246);
        EXPECT_LT(greenLeft, 246 + 24);  // the full-width bracket sits in the right of its cell
        // More than 40 pixels from end to end, so that the opening bracket alone does not pass for
        // the whole percentage.
        EXPECT_GT(greenRight, greenLeft + 40);

        // And back: 290 again.
        // (The window thread sets the percentage last: once it is gone, the tip is complete.)
        window.setStatus(kCountdownTip, "");
        ASSERT_TRUE(waitFor([&] { return progress->GetText().empty(); }));
        EXPECT_EQ(tip->GetText(), kCountdownTip);
        EXPECT_EQ(tip->GetFixedWidth(), 290);
    });
}

TEST_F(UpdateWindowTest, AnimationAdvances) {
    runWindow([&](CMainDlg& window) {
        auto* gif = dynamic_cast<ui::CGifAnimUI*>(window.paintManager().FindControl("gif"));
        ASSERT_NE(gif, nullptr);
        EXPECT_TRUE(gif->IsPlaying());
        const ui::Frame before = frameAfter(window, 0);
        const int first = gif->GetCurrentFrame();
        ASSERT_TRUE(waitFor([&] { return gif->GetCurrentFrame() != first; }, 2s));
        // Counts from the moment the frame number has changed, so the picture is one presented
        // after the step.
        const ui::Frame after = frameAfter(window, window.paintManager().PresentedFrameCount());
        int changed = 0;
        for (int y = 2; y < 284; ++y) {
            // Adds 1 for a pixel that differs, within the spinner's place only: 52 + 282 = 334
            // across and 2 + 282 = 284 down.
            for (int x = 52; x < 334; ++x) changed += before.at(x, y) != after.at(x, y);
        }
        // A low bar among 79524 pixels: the picture must really have changed, not just the frame
        // number.
        EXPECT_GT(changed, 100);
    });
}

}  // namespace

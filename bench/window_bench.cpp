// window_bench: what the update window costs to start and to keep on screen, against a plain
// window of the platform measured in the same run (POSIX: SDL; Windows: Win32).
//
// 1. Start: the time from spawning a process to its first frame presented. The window process
//    goes through the program's start (group check, window object, skin, fonts, images, first
//    paint); the reference process opens a plain window of the same size and presents one
//    cleared frame. Medians over --rounds starts of each, and their ratio.
// 2. Idle: the CPU time a window process uses over --seconds while the animation runs (as the
//    process reads its own: a Windows process's times cannot be read from outside under Wine), as a
//    share of one core; the reference presents a cleared frame at the animation's 25 frames a
//    second. Both figures and their ratio.
//
//   window_bench [--rounds N] [--seconds S]
//
// The window's update run is left out (there are no hosts to ask), and so is the group of
// programs: the processes use a named-object table of their own (POSIX) and a temporary home. On
// POSIX without a DISPLAY the processes render offscreen (SDL_VIDEODRIVER=offscreen); under an X
// server (Xvfb) they draw there. The Windows build runs the same measurements with the system's
// windows (under Wine: on its display driver, e.g. on Xvfb).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/window_bench_platform.h"
#include "ipc/messaging_hub.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/module.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/ui/paint_manager.h"
#include "shell/main_dlg.h"
#include "transfer/http_download.h"

double millisecondsSince(std::int64_t since) {
    return static_cast<double>(platform::performanceCounter() - since) * 1000.0 /
           static_cast<double>(platform::performanceFrequency());
}

namespace {

using namespace std::chrono_literals;

// --- the measured processes ------------------------------------------------------------------

// The program's start as main() does it, without the update run. With `spawnedAt`, prints the
// milliseconds from then to the first frame presented and closes the window; otherwise runs until
// it is ended.
int windowProcess(std::int64_t spawnedAt) {
    initHttpTransfers();
    ipc::MessagingHub& hub = ipc::MessagingHub::instance();
    hub.role(1);
    if (!hub.startupCheck()) return 0;
    ui::CPaintManagerUI::SetInstance(nullptr);
    MainDlgEnvironment environment;
    environment.startUpdate = [](UpdateState&) {};
    auto* window = new CMainDlg(environment);
    const ui::WindowHandle handle =
        window->Create(ui::WindowHandle{}, kWindowTitle, ui::WS_VISIBLE | ui::WS_OVERLAPPEDWINDOW,
                       ui::WS_EX_TOOLWINDOW, 0, 0, kWindowWidth, kWindowHeight);
    if (!handle) return 1;
    window->CenterWindow();
    window->ShowWindow(true, true);
    std::thread watcher;
    if (spawnedAt != 0) {
        ui::CPaintManagerUI& paint = window->paintManager();
        watcher = std::thread([&paint, handle, spawnedAt] {
            while (paint.PresentedFrameCount() == 0) std::this_thread::sleep_for(100us);
            std::printf("%.3f\n", millisecondsSince(spawnedAt));
            std::fflush(stdout);
            ui::sendMessage(handle, ui::WM_CLOSE, 0, 0);
        });
    }
    ui::CPaintManagerUI::MessageLoop();
    if (watcher.joinable()) watcher.join();
    return 0;
}

// --- the measuring process -------------------------------------------------------------------

// This program again as the measured process of `mode`, given `value` (see main); the number it
// prints, or a negative value when it failed or said nothing for `quiet`.
double childFigure(const std::string& mode, std::int64_t value, std::chrono::seconds quiet) {
    platform::ChildProcess child =
        platform::ChildProcess::start({platform::moduleFileName(), mode, std::to_string(value)});
    if (!child.started()) return -1;
    std::string out;
    while (const std::optional<std::string> chunk = child.read(quiet)) {
        if (chunk->empty()) break;
        out += *chunk;
    }
    const std::optional<int> code = child.waitFor(10s);
    if (!code || *code != 0 || out.empty()) return -1;
    return std::strtod(out.c_str(), nullptr);
}

// One start: milliseconds to the first frame, or a negative value when the child failed.
double startOnce(const std::string& mode) { return childFigure(mode, platform::performanceCounter(), 60s); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// In a measured child: after a second to settle, the share of one core this process uses over
// `seconds`, printed; then the process ends. The measuring thread sleeps meanwhile.
void measureOwnShareThenEnd(int seconds) {
    std::thread([seconds] {
        std::this_thread::sleep_for(1s);
        const double before = ownProcessorSeconds();
        const std::int64_t from = platform::performanceCounter();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double used = ownProcessorSeconds() - before;
        const double wall = millisecondsSince(from) / 1000.0;
        std::printf("%.4f\n", 100.0 * used / wall);
        std::fflush(stdout);
        platform::exitProcessImmediately(0);
    }).detach();
}

// Share of one core the process in `mode` uses over `seconds`, as it measures itself.
double idleShare(const std::string& mode, int seconds) {
    return childFigure(mode, -seconds, std::chrono::seconds(seconds + 60));
}

void cleanUp(const std::filesystem::path& home) {
#if !defined(_WIN32)
    platform::removeNamedObjectTable();
#endif
    std::error_code error;
    std::filesystem::remove_all(home, error);
}

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr, "window_bench: %s\nusage: window_bench [--rounds N] [--seconds S]\n", message);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    // The measured children: a positive number is the moment they were spawned (time their first
    // frame), a negative one the seconds to measure their own processor time over.
    if (argc == 3 && (std::strcmp(argv[1], "--window-child") == 0 || std::strcmp(argv[1], "--reference-child") == 0)) {
        const std::int64_t value = std::atoll(argv[2]);
        if (value < 0) measureOwnShareThenEnd(static_cast<int>(-value));
        const std::int64_t spawnedAt = value > 0 ? value : 0;
        if (std::strcmp(argv[1], "--window-child") == 0) return windowProcess(spawnedAt);
        return runPlainWindow(spawnedAt, kWindowWidth, kWindowHeight);
    }

    int rounds = 15;
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::printf("usage: window_bench [--rounds N] [--seconds S]\n"
                        "Times the update window's start to its first frame and its CPU use while idle,\n"
                        "each against a plain window of the platform in the same run.\n");
            return 0;
        }
        if ((arg == "--rounds" || arg == "--seconds") && i + 1 < argc) {
            const int value = std::atoi(argv[++i]);
            if (value <= 0) usage("a count must be a positive number");
            (arg == "--rounds" ? rounds : seconds) = value;
            continue;
        }
        usage(("unknown argument " + arg).c_str());
    }

    // A home and a group of its own, so nothing of the user's is touched.
    const std::string tag = "window_bench-" + std::to_string(platform::currentProcessId());
    const std::filesystem::path home = std::filesystem::temp_directory_path() / tag;
    std::filesystem::create_directories(home);
#if defined(_WIN32)
    std::printf("window_bench: the system's windows\n");
#else
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("LL_NAMED_OBJECTS", tag.c_str(), 1);
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    std::printf("window_bench: video driver %s\n", driver != nullptr ? driver : "default (X11)");
#endif

    std::vector<double> window, reference;
    for (int i = 0; i < rounds; ++i) {
        // Alternating, so both see the same machine.
        const double w = startOnce("--window-child");
        const double r = startOnce("--reference-child");
        if (w < 0 || r < 0) {
            std::fprintf(stderr, "window_bench: a measured process failed\n");
            cleanUp(home);
            return 1;
        }
        window.push_back(w);
        reference.push_back(r);
    }
    const double w = median(window), r = median(reference);
    std::printf("start to first frame (median of %d): window %.1f ms, plain window %.1f ms, ratio %.2f "
                "(target: window <= 150 ms)\n",
                rounds, w, r, w / r);

    const double idleWindow = idleShare("--window-child", seconds);
    const double idleReference = idleShare("--reference-child", seconds);
    std::printf("idle CPU over %d s, animation running: window %.2f %% of one core, plain window at 25 "
                "frames/s %.2f %%, ratio %.2f (target: window <= 2 %%)\n",
                seconds, idleWindow, idleReference, idleReference > 0 ? idleWindow / idleReference : 0.0);

    cleanUp(home);
    return 0;
}

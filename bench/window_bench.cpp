// window_bench: what the update window costs to start and to keep on screen, against a bare SDL
// window measured in the same run.
//
// 1. Start: the time from spawning a process to its first frame presented. The window process
//    goes through the program's start (group check, window object, skin, fonts, images, first
//    paint); the reference process opens a plain SDL window of the same size and presents one
//    cleared frame. Medians over --rounds starts of each, and their ratio.
// 2. Idle: the CPU time a window process uses over --seconds while the animation runs, as a
//    share of one core; the reference presents a cleared frame at the animation's 25 frames a
//    second. Both figures and their ratio.
//
//   window_bench [--rounds N] [--seconds S]
//
// The window's update run is left out (there are no hosts to ask), and so is the group of
// programs: the processes use a named-object table of their own and a temporary home. Without a
// DISPLAY the processes render offscreen (SDL_VIDEODRIVER=offscreen); under an X server (Xvfb)
// they draw there. Linux only: it reads /proc/<pid>/stat.

#include <SDL2/SDL.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/messaging_hub.h"
#include "platform/named_objects.h"
#include "platform/ui/paint_manager.h"
#include "shell/main_dlg.h"
#include "transfer/http_download.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::int64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// --- the measured processes ------------------------------------------------------------------

// The program's start as main() does it, without the update run. With `spawnedAt`, prints the
// milliseconds from then to the first frame presented and closes the window; otherwise runs until
// it is ended.
int windowProcess(std::int64_t spawnedAt) {
    initHttpTransfers();
    ipc::MessagingHub& hub = ipc::MessagingHub::instance();
    hub.role(1);
    hub.startupCheck();
    ui::CPaintManagerUI::SetInstance(nullptr);
    MainDlgEnvironment environment;
    environment.startUpdate = [](UpdateWindowState&) {};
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
            std::printf("%.3f\n", (monotonicNs() - spawnedAt) / 1e6);
            std::fflush(stdout);
            ui::sendMessage(handle, ui::WM_CLOSE, 0, 0);
        });
    }
    ui::CPaintManagerUI::MessageLoop();
    if (watcher.joinable()) watcher.join();
    return 0;
}

// A plain SDL window of the same size: one cleared frame (printing the time since `spawnedAt`),
// or, without it, a cleared frame every 40 ms until the process is ended.
int referenceProcess(std::int64_t spawnedAt) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("reference", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                                          kWindowHeight, SDL_WINDOW_BORDERLESS);
    SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (renderer == nullptr) return 1;
    for (;;) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
        }
        SDL_SetRenderDrawColor(renderer, 20, 40, 80, 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
        if (spawnedAt != 0) {
            std::printf("%.3f\n", (monotonicNs() - spawnedAt) / 1e6);
            std::fflush(stdout);
            break;
        }
        SDL_Delay(40);
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

// --- the measuring process -------------------------------------------------------------------

struct Child {
    pid_t pid = 0;
    int output = -1;  // read end of its standard output
};

Child spawnSelf(const std::string& mode, std::int64_t spawnedAt) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string self = "/proc/self/exe";
    std::string modeArg = mode;
    std::string time = std::to_string(spawnedAt);
    char* argv[] = {self.data(), modeArg.data(), time.data(), nullptr};
    Child child;
    const int error = ::posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (error != 0) {
        ::close(pipeFds[0]);
        return {};
    }
    child.output = pipeFds[0];
    return child;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// One start: milliseconds to the first frame, or a negative value when the child failed.
double startOnce(const std::string& mode) {
    const Child child = spawnSelf(mode, monotonicNs());
    if (child.pid == 0) return -1;
    const std::string out = readAll(child.output);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return -1;
    return std::strtod(out.c_str(), nullptr);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// User plus system CPU seconds of a process so far.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
        if (i == 15) break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Share of one core the process in `mode` uses over `seconds`, after a second to settle.
double idleShare(const std::string& mode, int seconds) {
    const Child child = spawnSelf(mode, 0);
    if (child.pid == 0) return -1;
    std::this_thread::sleep_for(1s);
    const double before = cpuSeconds(child.pid);
    const std::int64_t from = monotonicNs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double after = cpuSeconds(child.pid);
    const double wall = (monotonicNs() - from) / 1e9;
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.output);
    if (before < 0 || after < 0) return -1;
    return 100.0 * (after - before) / wall;
}

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr, "window_bench: %s\nusage: window_bench [--rounds N] [--seconds S]\n", message);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--window-child") == 0) return windowProcess(std::atoll(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--reference-child") == 0) return referenceProcess(std::atoll(argv[2]));

    int rounds = 15;
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::printf("usage: window_bench [--rounds N] [--seconds S]\n"
                        "Times the update window's start to its first frame and its CPU use while idle,\n"
                        "each against a plain SDL window in the same run.\n");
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
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("window_bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("LL_NAMED_OBJECTS", ("window_bench-" + std::to_string(::getpid())).c_str(), 1);
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    std::printf("window_bench: video driver %s\n", driver != nullptr ? driver : "default (X11)");

    std::vector<double> window, reference;
    for (int i = 0; i < rounds; ++i) {
        // Alternating, so both see the same machine.
        const double w = startOnce("--window-child");
        const double r = startOnce("--reference-child");
        if (w < 0 || r < 0) {
            std::fprintf(stderr, "window_bench: a measured process failed\n");
            platform::removeNamedObjectTable();
            std::filesystem::remove_all(home);
            return 1;
        }
        window.push_back(w);
        reference.push_back(r);
    }
    const double w = median(window), r = median(reference);
    std::printf("start to first frame (median of %d): window %.1f ms, plain SDL window %.1f ms, ratio %.2f "
                "(target: window <= 150 ms)\n",
                rounds, w, r, w / r);

    const double idleWindow = idleShare("--window-child", seconds);
    const double idleReference = idleShare("--reference-child", seconds);
    std::printf("idle CPU over %d s, animation running: window %.2f %% of one core, plain SDL window at 25 "
                "frames/s %.2f %%, ratio %.2f (target: window <= 2 %%)\n",
                seconds, idleWindow, idleReference, idleReference > 0 ? idleWindow / idleReference : 0.0);

    platform::removeNamedObjectTable();
    std::filesystem::remove_all(home);
    return 0;
}

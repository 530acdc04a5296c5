/*
 * Formats the progress line and keeps it redrawn from a thread of its own until the owner is
 * destroyed. The thread sleeps on a condition variable, wakes for each redraw and turns the shared
 * counters into text through progressLine. The destructor raises the stop flag under the mutex,
 * wakes the thread and joins it; only after that does it read the flag for a drawn line, which the
 * thread writes.
 */
#include "tools/progress_bar.h"

#include <chrono>
#include <cstdio>

#include "platform/terminal.h"

namespace {

constexpr int kBarWidth = 24;
// Short runs finish before a bar would help.
constexpr std::chrono::milliseconds kQuietStart{500};
constexpr std::chrono::milliseconds kRedraw{200};

std::string mebibytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

std::string progressLine(std::uint64_t filesDone, std::uint64_t filesTotal,
                         std::uint64_t bytesDone, std::uint64_t bytesTotal, double seconds) {
    const double share = bytesTotal == 0 ? (filesTotal == 0 ? 1.0
                                                            : static_cast<double>(filesDone) /
                                                                  static_cast<double>(filesTotal))
                                         : static_cast<double>(bytesDone) /
                                               static_cast<double>(bytesTotal);
    // Rounds down, so the last cell fills only at a share of 1: half done gives 12 marks, 99%
    // gives 23. A share above 1 gives too many marks, which the resize cuts back to the width.
    const int filled = static_cast<int>(share * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kBarWidth, ' ');
    const double rate = seconds > 0 ? static_cast<double>(bytesDone) / seconds : 0;
    std::string left = "--:--";
    // The difference is unsigned and would wrap if more bytes were done than expected, so such
    // counts keep the dashes. With 300 MiB left at 4 MiB/s, 75 seconds remain, shown as 1:15.
    if (rate > 0 && bytesDone <= bytesTotal) {
        const auto remaining = static_cast<long long>(static_cast<double>(bytesTotal - bytesDone) / rate);
        char text[32];
        std::snprintf(text, sizeof text, "%lld:%02lld", remaining / 60, remaining % 60);
        left = text;
    }
    char line[256];
    std::snprintf(line, sizeof line, "[%s] %llu/%llu files  %s/%s MiB  %s MiB/s  %s left",
                  bar.c_str(), static_cast<unsigned long long>(filesDone),
                  static_cast<unsigned long long>(filesTotal), mebibytes(bytesDone).c_str(),
                  mebibytes(bytesTotal).c_str(), mebibytes(static_cast<std::uint64_t>(rate)).c_str(),
                  left.c_str());
    return line;
}

ProgressBar::ProgressBar(const ReleaseProgress& progress, bool enabled) : progress_(progress) {
    if (enabled && platform::isTerminal(stderr)) thread_ = std::thread([this] { run(); });
}

ProgressBar::~ProgressBar() {
    {
        // Without the lock the change could fall between the thread's test of the flag and its
        // sleep, and the wake-up would be lost.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (drawn_) std::fputc('\n', stderr);
}

void ProgressBar::run() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    // A stop within the quiet start ends the thread with nothing drawn, so the destructor writes
    // no line end either.
    if (wake_.wait_for(lock, kQuietStart, [this] { return stop_; })) return;
    for (bool last = false; !last;) {
        // Once more after the stop, so the bar ends on the final counts.
        last = wake_.wait_for(lock, kRedraw, [this] { return stop_; });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Patches and packed copies are work of their own, counted with the files.
        const std::string line = progressLine(
            progress_.filesDone + progress_.formsDone, progress_.filesTotal + progress_.formsTotal,
            progress_.bytesDone + progress_.formBytesDone, progress_.bytesTotal + progress_.formBytesTotal,
            seconds);
        // The escape erases what a longer earlier line left to the right.
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
}

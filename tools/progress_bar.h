#pragma once
// A one-line progress bar on standard error for long publisher runs: files, bytes, rate and the
// time left. Drawn only when standard error is a terminal and the run has lasted a moment, so
// logs and pipes get nothing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tools/release.h"

// The bar's text for the given counts after `seconds` of work (no line end).
std::string progressLine(std::uint64_t filesDone, std::uint64_t filesTotal,
                         std::uint64_t bytesDone, std::uint64_t bytesTotal, double seconds);

// Redraws the bar from `progress` a few times a second on its own thread until destroyed; then
// ends the line. `progress` must outlive the bar.
class ProgressBar {
public:
    explicit ProgressBar(const ReleaseProgress& progress, bool enabled = true);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

private:
    void run();

    const ReleaseProgress& progress_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool drawn_ = false;
    std::thread thread_;
};

#pragma once
// The launch countdown's steps, kept apart when its ticks overlap: every tick either shows the
// next percentage (5, 10, ..., 100), or, on the first tick after 100, says to start the login
// client; every later tick does nothing. Any thread.

#include <cstdint>
#include <functional>
#include <mutex>

class Countdown {
public:
    enum class Step { Shown, StartLogin, Nothing };

    // One tick. `show` receives the new percentage and runs under the countdown's lock, so the
    // percentages reach it in order even when ticks overlap; it must not call back in here.
    Step tick(const std::function<void(std::int32_t percent)>& show);

    std::int32_t percent() const;

private:
    mutable std::mutex mutex_;
    std::int32_t percent_ = 0;
    bool loginStarted_ = false;
};

/*
 * Tests percent_ before adding, so the twentieth tick shows 100 and the twenty-first returns
 * StartLogin; loginStarted_ silences the rest.
 */
#include "shell/countdown.h"

Countdown::Step Countdown::tick(const std::function<void(std::int32_t percent)>& show) {
    std::lock_guard lock(mutex_);
    if (percent_ >= 100) {
        if (loginStarted_) return Step::Nothing;
        loginStarted_ = true;
        return Step::StartLogin;
    }
    percent_ += 5;
    show(percent_);
    return Step::Shown;
}

std::int32_t Countdown::percent() const {
    std::lock_guard lock(mutex_);
    return percent_;
}

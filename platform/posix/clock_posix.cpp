#include <time.h>

#include "platform/clock.h"

namespace platform {

std::int64_t performanceCounter() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t performanceFrequency() { return 1'000'000'000; }

std::tm localCalendarTime(std::int64_t secondsSinceEpoch) {
    const auto t = static_cast<time_t>(secondsSinceEpoch);
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

}  // namespace platform

/*
 * Reads the system clocks: the monotonic one in nanoseconds for measuring spans, the real-time one
 * for calendar time and the zone's offset.
 */
#include <time.h>

#include "platform/clock.h"

namespace platform {

std::int64_t performanceCounter() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 5 ns give 2'000'000'005, in the unit performanceFrequency() states.
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t performanceFrequency() { return 1'000'000'000; }

std::tm localCalendarTime(std::int64_t secondsSinceEpoch) {
    const auto t = static_cast<time_t>(secondsSinceEpoch);
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

// The zone's offset from UTC now, and the seconds since 1970 (async-signal-safe): for the prepared clock.
std::int32_t localUtcOffsetSeconds() {
    const time_t now = ::time(nullptr);
    std::tm local{};
    // A failed conversion counts as UTC.
    if (::localtime_r(&now, &local) == nullptr) return 0;
    return static_cast<std::int32_t>(local.tm_gmtoff);
}

std::int64_t realtimeSeconds() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

}  // namespace platform

#include <windows.h>

#include <time.h>

#include "platform/clock.h"

namespace platform {

std::int64_t performanceCounter() {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

std::int64_t performanceFrequency() {
    // Fixed at boot; never 0 on any system since Windows XP.
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f{};
        return ::QueryPerformanceFrequency(&f) != 0 && f.QuadPart > 0 ? f.QuadPart : std::int64_t{1};
    }();
    return frequency;
}

std::tm localCalendarTime(std::int64_t secondsSinceEpoch) {
    const __time64_t t = secondsSinceEpoch;
    std::tm local{};
    ::_localtime64_s(&local, &t);
    return local;
}

std::int32_t localUtcOffsetSeconds() {
    const __time64_t now = ::_time64(nullptr);
    std::tm local{};
    std::tm utc{};
    if (::_localtime64_s(&local, &now) != 0 || ::_gmtime64_s(&utc, &now) != 0) return 0;
    // The calendar fields of both, read as if they were UTC: their difference is the offset.
    utc.tm_isdst = 0;
    local.tm_isdst = 0;
    return static_cast<std::int32_t>(::_mkgmtime64(&local) - ::_mkgmtime64(&utc));
}

std::int64_t realtimeSeconds() noexcept {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const std::int64_t ticks = (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks / 10'000'000 - 11'644'473'600;  // 100 ns since 1601 to seconds since 1970
}

}  // namespace platform

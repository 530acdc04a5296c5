#include <time.h>

#include <cstdio>
#include <cstdlib>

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

namespace {

// "YYYY-MM-DD HH:MM:SS" with every field in its range; false for anything else.
bool parseFixedTime(const char* text, std::tm& tm) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, length = 0;
    if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &length) != 6 ||
        text[length] != '\0' || length != 19) {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    tm = std::tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return true;
}

}  // namespace

PreparedLocalClock prepareLocalClock() {
    PreparedLocalClock clock;
    const time_t now = ::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr) clock.utcOffsetSeconds = static_cast<std::int32_t>(local.tm_gmtoff);
    if (const char* fixed = std::getenv("LL_FIXED_LOCAL_TIME")) clock.fixed = parseFixedTime(fixed, clock.fixedTime);
    return clock;
}

std::tm readPreparedLocalClock(const PreparedLocalClock& clock) noexcept {
    if (clock.fixed) return clock.fixedTime;
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return calendarTimeAtOffset(ts.tv_sec, clock.utcOffsetSeconds);
}

}  // namespace platform

/*
 * Derives calendar fields and whole seconds from raw second and tick counts. prepareLocalClock
 * must run first: it stores the offset and any fixed time in a value that readPreparedLocalClock
 * later only reads. Unless the time is fixed, that read goes through calendarTimeAtOffset, which
 * splits the shifted seconds into day and time of day and leaves the date to the calendar
 * functions.
 */
#include "platform/clock.h"

#include <cstdio>
#include <cstdlib>

#include "platform/calendar.h"

namespace platform {

// Per platform: the zone's offset from UTC now.
std::int32_t localUtcOffsetSeconds();

namespace {

// "YYYY-MM-DD HH:MM:SS" with every field in its range; false for anything else.
bool parseFixedTime(const char* text, std::tm& tm) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, length = 0;
    // %n stores the characters consumed and does not count among the six conversions. %2d also
    // takes a single digit, so the length test is what rejects shortened fields: "2024-1-05
    // 10:00:00" has 18 characters.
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
    clock.utcOffsetSeconds = localUtcOffsetSeconds();
    if (const char* fixed = std::getenv("LL_FIXED_LOCAL_TIME")) clock.fixed = parseFixedTime(fixed, clock.fixedTime);
    return clock;
}

std::tm readPreparedLocalClock(const PreparedLocalClock& clock) noexcept {
    if (clock.fixed) return clock.fixedTime;
    return calendarTimeAtOffset(realtimeSeconds(), clock.utcOffsetSeconds);
}

std::int32_t performanceCounterSeconds() {
    const std::int64_t seconds = performanceCounter() / performanceFrequency();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds));
}

std::tm calendarTimeAtOffset(std::int64_t secondsSinceEpoch, std::int32_t utcOffsetSeconds) noexcept {
    const std::int64_t local = secondsSinceEpoch + utcOffsetSeconds;
    std::int64_t days = local / 86400;
    std::int64_t secondOfDay = local % 86400;
    // The remainder takes the sign of the dividend, so a moment before 1970 borrows a day: -1
    // gives day 0 and second -1, then day -1 and second 86399, which is 23:59:59.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    std::tm tm{};
    tm.tm_hour = static_cast<int>(secondOfDay / 3600);
    tm.tm_min = static_cast<int>(secondOfDay / 60 % 60);
    tm.tm_sec = static_cast<int>(secondOfDay % 60);
    // days % 7 lies between -6 and 6; adding 11 (4 for Thursday, 7 to stay positive) keeps the sum
    // above zero: day -1 gives 10 % 7 = 3, Wednesday.
    tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday

    const CivilDate date = civilFromDays(days);
    tm.tm_year = static_cast<int>(date.year - 1900);
    tm.tm_mon = static_cast<int>(date.month - 1);
    tm.tm_mday = static_cast<int>(date.day);
    tm.tm_yday = static_cast<int>(days - daysFromCivil(CivilDate{date.year, 1, 1}));
    tm.tm_isdst = -1;
    return tm;
}

}  // namespace platform

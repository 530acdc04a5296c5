#pragma once
// The high-resolution monotonic counter (POSIX: CLOCK_MONOTONIC in nanoseconds), and local
// calendar time.

#include <cstdint>
#include <ctime>

namespace platform {

std::int64_t performanceCounter();
std::int64_t performanceFrequency();  // counts per second, never 0

// Counter divided by frequency in 64-bit arithmetic, cut to its low 32 bits as a signed number:
// whole seconds on the high-resolution clock, as heartbeats and launch tokens carry them.
std::int32_t performanceCounterSeconds();

// The wall clock: seconds since 1970-01-01 UTC, 64 bits on every platform (a 32-bit Windows
// program's time_t ends in 2038). Async-signal-safe.
std::int64_t realtimeSeconds() noexcept;

// The local calendar time of a moment given in seconds since 1970-01-01 UTC. Thread-safe.
std::tm localCalendarTime(std::int64_t secondsSinceEpoch);

// Local time for code that may not take locks or allocate (a fatal-signal handler): everything
// that needs the time-zone database is read when the clock is prepared, so a read later only asks
// the system for the seconds. The zone's offset from UTC is the one in force when prepared.
//
// LL_FIXED_LOCAL_TIME="YYYY-MM-DD HH:MM:SS" in the environment when the clock is prepared fixes
// every read to that time (tests); a value of any other form is ignored.
struct PreparedLocalClock {
    std::int32_t utcOffsetSeconds = 0;
    bool fixed = false;
    std::tm fixedTime{};
};
PreparedLocalClock prepareLocalClock();
std::tm readPreparedLocalClock(const PreparedLocalClock& clock) noexcept;  // async-signal-safe

// The calendar fields of a moment given in seconds since 1970-01-01 UTC, shifted by a fixed offset
// (proleptic Gregorian calendar; tm_isdst is -1). Pure arithmetic, async-signal-safe.
std::tm calendarTimeAtOffset(std::int64_t secondsSinceEpoch, std::int32_t utcOffsetSeconds) noexcept;

}  // namespace platform

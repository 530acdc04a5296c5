#pragma once
// Calendar arithmetic of the proleptic Gregorian calendar on day counts since 1970-01-01, for the
// clocks that may not ask the system (a crash handler's) and for the UTC times that signatures
// carry. Pure arithmetic: no allocation, no locks, async-signal-safe.

#include <cstdint>

namespace platform {

struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;    // 1 to 31
};

// Days from 1970-01-01 to the given date (negative before it). The date must be valid.
std::int64_t daysFromCivil(const CivilDate& date) noexcept;

// The date that lies `days` days after 1970-01-01 (before it when negative).
CivilDate civilFromDays(std::int64_t days) noexcept;

bool isLeapYear(std::int64_t year) noexcept;

// 28 to 31; `month` from 1 to 12.
unsigned daysInMonth(std::int64_t year, unsigned month) noexcept;

}  // namespace platform

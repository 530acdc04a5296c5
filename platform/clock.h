#pragma once
// The high-resolution monotonic counter (POSIX: CLOCK_MONOTONIC in nanoseconds).

#include <cstdint>
#include <ctime>

namespace platform {

std::int64_t performanceCounter();
std::int64_t performanceFrequency();  // counts per second, never 0

// Counter divided by frequency in 64-bit arithmetic, cut to its low 32 bits as a signed number:
// whole seconds on the high-resolution clock, as heartbeats and launch tokens carry them.
std::int32_t performanceCounterSeconds();

// The local calendar time of a moment given in seconds since 1970-01-01 UTC. Thread-safe.
std::tm localCalendarTime(std::int64_t secondsSinceEpoch);

}  // namespace platform

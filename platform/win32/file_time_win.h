#pragma once
// The file system's time stamps: 100-nanosecond steps since 1601-01-01 UTC. Internal to
// platform/win32.

#include <cstdint>

#include "platform/file_state.h"

namespace platform::win32 {

inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

// A FILETIME's ticks (or a LARGE_INTEGER time of FILE_BASIC_INFO) as a moment since 1970.
inline FileTime fileTimeFromTicks(std::int64_t ticks) {
    std::int64_t seconds = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {  // floor, so that the nanoseconds are never negative
        rest += kTicksPerSecond;
        --seconds;
    }
    return {seconds - kSecondsFrom1601To1970, static_cast<std::uint32_t>(rest * 100)};
}

}  // namespace platform::win32

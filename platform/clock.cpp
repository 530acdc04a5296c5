#include "platform/clock.h"

namespace platform {

std::int32_t performanceCounterSeconds() {
    const std::int64_t seconds = performanceCounter() / performanceFrequency();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds));
}

}  // namespace platform

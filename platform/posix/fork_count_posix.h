#pragma once
// The forks in this process's line, counted. What a thread or process keeps about itself (its
// thread id, its entry in the named-object table) is stale in a child of fork, which runs on a
// thread with a new id; comparing the count tells so without a system call.

#include <cstdint>

namespace platform {

// False when forks cannot be counted (the fork handler could not be registered): then nothing
// may be kept across calls. Async-signal-safe.
bool forksCounted() noexcept;

// The forks seen so far in this process's line. Async-signal-safe.
std::uint64_t forkCount() noexcept;

}  // namespace platform

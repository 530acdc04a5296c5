#pragma once
// Private messages of the update window. All are sent synchronously with both parameters 0.

#include <cstdint>

inline constexpr std::uint32_t WM_USER_BASE = 1024;

inline constexpr std::uint32_t UM_START_LOGIN = WM_USER_BASE + 50;       // 1074, countdown done
inline constexpr std::uint32_t UM_EXIT_AFTER_LOGIN = WM_USER_BASE + 51;  // 1075, login client started
inline constexpr std::uint32_t UM_UPDATE_FINISHED = WM_USER_BASE + 52;   // 1076, nothing (more) to fetch
inline constexpr std::uint32_t UM_RUN_INSTALLER = WM_USER_BASE + 53;     // 1077, installer fetched
inline constexpr std::uint32_t UM_IPC_SHUTDOWN = WM_USER_BASE + 99;      // 1123, group says stop

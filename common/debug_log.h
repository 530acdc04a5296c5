#pragma once
// One diagnostic line to the debugger output. printf conventions; the formatted text is cut at
// 1023 bytes. Adds no time stamp, level or line end: every format carries its own "\n".
// Safe to call from any thread.

#if defined(__GNUC__)
#define LL_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define LL_PRINTF_FORMAT(fmt, args)
#endif

void debugLog(const char* format, ...) LL_PRINTF_FORMAT(1, 2);

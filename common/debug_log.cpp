#include "common/debug_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"

void debugLog(const char* format, ...) {
    // The line limit is part of what readers of the debugger output see, so it stays.
    char line[1024] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    platform::writeDebugOutput(line);
}

#pragma once
// What window_bench needs of the platform besides the program's own code: a plain window of the
// platform for reference (POSIX: an SDL window cleared by its renderer; Windows: a Win32 window
// whose WM_PAINT fills it), and the processor time the measuring child used itself (a Windows
// process's times cannot be read from outside under Wine).

#include <cstdint>

// With `spawnedAt` (a performance counter reading), shows the window, presents one frame, prints
// the milliseconds from then to that frame on standard output and ends; with 0, presents a new
// frame 25 times a second until the process is ended. 0 on success.
int runPlainWindow(std::int64_t spawnedAt, int width, int height);

// The processor time (user and system) this process has used so far, in seconds.
double ownProcessorSeconds();

// Milliseconds on the performance counter from `since` to now (the counter is the machine's, so
// it compares across processes).
double millisecondsSince(std::int64_t since);

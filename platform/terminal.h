#pragma once
// Whether a standard stream goes to a terminal (progress bars are drawn only for a person).

#include <cstdio>

namespace platform {

// True when `stream` (stdout or stderr) is connected to a terminal; false for files, pipes and
// streams without a descriptor. Any thread.
bool isTerminal(std::FILE* stream);

}  // namespace platform

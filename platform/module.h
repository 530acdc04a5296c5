#pragma once
// The running program's own file.

#include <string>

namespace platform {

// Full path of the program's executable, or the empty text when it cannot be found.
std::string moduleFileName();

}  // namespace platform

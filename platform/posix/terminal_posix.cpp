/*
 * Tells whether a stream is attached to a terminal; null or descriptorless streams give false.
 */
#include <stdio.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace platform {

bool isTerminal(std::FILE* stream) {
    if (stream == nullptr) return false;
    const int descriptor = ::fileno(stream);
    return descriptor >= 0 && ::isatty(descriptor) == 1;
}

}  // namespace platform

#include <windows.h>

#include <io.h>

#include "platform/terminal.h"

namespace platform {

bool isTerminal(std::FILE* stream) {
    if (stream == nullptr) return false;
    const int descriptor = ::_fileno(stream);
    if (descriptor < 0) return false;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    DWORD mode = 0;
    // A console, not just any character device (NUL is one too).
    return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR &&
           ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace platform

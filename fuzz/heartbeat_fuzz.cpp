// The heartbeat reader on arbitrary endpoint texts: it must never crash, and whatever writer it
// names must be a nonzero process id.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ipc/messaging_hub.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto writer = ipc::heartbeatWriter(std::string_view(reinterpret_cast<const char*>(data), size));
    if (writer && *writer == 0) __builtin_trap();
    return 0;
}

// An endpoint whose shared segment another process of the group has filled with arbitrary bytes:
// the slot table and the message area as the input leaves them. Reading the message, writing
// one, closing (which frees the own slot only when it is still ours) and claiming a slot again
// must not crash, read or write outside the segment, or wait without bound; what they give must
// keep the endpoint's contract. The input lays out the segment from byte 0; the rest is zero.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>


#include "ipc/shared_memory_endpoint.h"
#include "platform/named_objects.h"
#include "platform/process.h"

namespace {

const std::string kBase = "LLFuzzEndpoint";

struct Segment {
    ipc::SharedMemoryEndpoint endpoint{kBase, ipc::kEndpointDataSize};
    platform::MappedView other;  // the same segment as the other process sees it
};

Segment& segment() {
    static Segment* const s = [] {
        auto* made = new Segment;
        if (made->endpoint.open() != 1) __builtin_trap();
        made->other = platform::NamedMapping::open(kBase + "_fmn").map();
        if (!made->other || made->other.size() < ipc::kEndpointSlotCount * ipc::kEndpointSlotSize +
                                                     ipc::kEndpointDataSize + 1) {
            __builtin_trap();
        }
        return made;
    }();
    return *s;
}

void layOut(const Segment& s, const std::uint8_t* data, std::size_t size) {
    const std::size_t used = std::min<std::size_t>(size, s.other.size());
    if (used > 0) std::memcpy(s.other.data(), data, used);
    std::memset(s.other.data() + used, 0, s.other.size() - used);
}

void checkMessage(ipc::SharedMemoryEndpoint& endpoint) {
    const std::string text = endpoint.readMessage();
    if (text.size() > ipc::kEndpointDataSize || text.find('\0') != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A table of this process's own: the fuzzer never meets a running group or another run.
    const std::string table = "fuzz-" + std::to_string(platform::currentProcessId()) + "-" + std::to_string(std::random_device{}());
    ::setenv("LL_NAMED_OBJECTS", table.c_str(), 1);
    std::atexit([] { platform::removeNamedObjectTable(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Segment& s = segment();
    ipc::SharedMemoryEndpoint& endpoint = s.endpoint;

    layOut(s, data, size);
    checkMessage(endpoint);
    for (std::uint64_t position = 0; position <= ipc::kEndpointSlotCount; ++position) {
        (void)endpoint.slot(position);
    }
    if (endpoint.writeMessage("written")) {
        if (endpoint.readMessage() != "written") __builtin_trap();
    }

    layOut(s, data, size);
    endpoint.close();
    // The input may have claimed every slot: the endpoint then has none, and says so.
    if (endpoint.open() == 1) {
        const auto claimed = endpoint.claimedSlot();
        if (!claimed || *claimed >= ipc::kEndpointSlotCount) __builtin_trap();
        if (endpoint.slot(*claimed).threadId != platform::currentThreadId()) __builtin_trap();
    }
    checkMessage(endpoint);
    (void)endpoint.writeMessage(std::string(ipc::kEndpointDataSize - 1, 'w'));
    checkMessage(endpoint);

    // Leaves the endpoint open on a clean segment for the next input.
    layOut(s, nullptr, 0);
    endpoint.close();
    if (endpoint.open() != 1) __builtin_trap();
    return 0;
}

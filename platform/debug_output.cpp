#include "platform/debug_output.h"

#include <mutex>

namespace platform {

void writeNativeDebugOutput(std::string_view text);  // per platform

namespace {
std::mutex hookMutex;
DebugOutputHook& hookSlot() {
    static DebugOutputHook hook;
    return hook;
}
}  // namespace

void writeDebugOutput(std::string_view text) {
    std::lock_guard lock(hookMutex);
    if (hookSlot()) {
        hookSlot()(text);
    } else {
        writeNativeDebugOutput(text);
    }
}

void setDebugOutputHook(DebugOutputHook hook) {
    std::lock_guard lock(hookMutex);
    hookSlot() = std::move(hook);
}

}  // namespace platform

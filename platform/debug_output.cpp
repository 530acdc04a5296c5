#include "platform/debug_output.h"

#include <mutex>

namespace platform {

void writeNativeDebugOutput(std::string_view text);  // per platform

namespace {
// Never destroyed: pool threads may still write while the process exits.
std::mutex& hookMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
DebugOutputHook& hookSlot() {
    static auto* hook = new DebugOutputHook;
    return *hook;
}
}  // namespace

void writeDebugOutput(std::string_view text) {
    std::lock_guard lock(hookMutex());
    if (hookSlot()) {
        hookSlot()(text);
    } else {
        writeNativeDebugOutput(text);
    }
}

void setDebugOutputHook(DebugOutputHook hook) {
    std::lock_guard lock(hookMutex());
    hookSlot() = std::move(hook);
}

}  // namespace platform

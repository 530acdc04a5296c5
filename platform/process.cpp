#include "platform/process.h"

#include <atomic>

#include "platform/process_detail.h"

namespace platform {
namespace {

std::atomic<void (*)()> exitProcessHook{nullptr};

}  // namespace

void setExitProcessHookForTests(void (*hook)()) { exitProcessHook.store(hook); }

namespace process_detail {

void runExitProcessHook() {
    if (void (*hook)() = exitProcessHook.load()) hook();
}

}  // namespace process_detail
}  // namespace platform

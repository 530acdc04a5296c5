#include "platform/ui/message_box.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ui/window.h"

namespace ui {
namespace {

// Never destroyed: boxes may open while the process exits.
std::mutex& hookMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

MessageBoxHook& hookSlot() {
    static auto* hook = new MessageBoxHook;
    return *hook;
}

}  // namespace

int messageBox(std::string_view text, std::string_view caption) {
    // No display: the box is its line on standard error, written in one piece.
    std::string line;
    line.append(caption).append(": ").append(text).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);

    MessageBoxHook hook;
    {
        std::lock_guard lock(hookMutex());
        hook = hookSlot();
    }
    if (!hook) return kMessageBoxOk;

    int result = kMessageBoxOk;
    ModalLoop loop;
    std::thread answer([&] {
        result = hook(text, caption);
        loop.finish();
    });
    loop.run();
    answer.join();
    return result;
}

void setMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard lock(hookMutex());
    hookSlot() = std::move(hook);
}

}  // namespace ui

/*
 * Keeps one process-wide message box hook behind a mutex and gives the answers that need no box
 * window: a line on standard error, or the hook's result, fetched on a helper thread while the
 * caller's modal loop runs.
 */
#include "platform/ui/message_box_hook.h"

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

void setMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard lock(hookMutex());
    hookSlot() = std::move(hook);
}

MessageBoxHook currentMessageBoxHook() {
    // The copy is made under the lock, so a later setMessageBoxHook cannot change it.
    std::lock_guard lock(hookMutex());
    return hookSlot();
}

int writeMessageBoxLine(std::string_view text, std::string_view caption) {
    std::string line;
    line.append(caption).append(": ").append(text).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return kMessageBoxOk;
}

int answerThroughHook(const MessageBoxHook& hook, std::string_view text, std::string_view caption) {
    int result = kMessageBoxOk;
    ModalLoop loop;
    std::thread answer([&] {
        result = hook(text, caption);
        loop.finish();
    });
    loop.run();
    // The join orders the helper's write of result before the read below.
    answer.join();
    return result;
}

}  // namespace ui

#pragma once
// What the update run and the download phase tell whoever shows them: in the program the update
// window (shell/window_events.h), in the console tools standard output. The engine decides what
// comes next, never how it is shown or how the process ends.
//
// Every event runs on the engine's threads and returns once it has been handled, so a window
// adapter sends its messages and waits; `status` may also come from the download phase's
// fetching threads, one at a time, in the order the texts were made. An event that is not set
// does nothing.

#include <functional>
#include <string_view>

// The caption of every message that stops the program, but the download failure's.
inline constexpr const char* kNoticeCaption = "提示";

struct UpdateEvents {
    // A status text and a percentage text (either may be empty). Called often.
    std::function<void(std::string_view tip, std::string_view progress)> status;
    // Nothing (more) needs fetching: the login client may start. Once per run at most.
    std::function<void()> finished;
    // The list was the installer alone and it has been fetched: it may run.
    std::function<void()> runInstaller;
    // A failure that stops the program, shown to the player (a message box without owner, with
    // an OK button) until it is closed. `endProcess` follows.
    std::function<void(std::string_view text, std::string_view caption)> failure;
    // Ends the process with exit code 0. In the program it does not return; when it does
    // (tests), the engine's thread ends without doing anything more.
    std::function<void()> endProcess;
};

// Each calls the event when it is set.
void reportStatus(const UpdateEvents& events, std::string_view tip, std::string_view progress);
void reportFinished(const UpdateEvents& events);
void reportRunInstaller(const UpdateEvents& events);
// `failure`, then `endProcess`. The caller ends its work when it returns.
void stopWithFailure(const UpdateEvents& events, std::string_view text, std::string_view caption);

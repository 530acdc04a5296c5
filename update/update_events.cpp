/*
 * Forwards each report to its event, testing the std::function first because calling an empty one
 * throws std::bad_function_call.
 */
#include "update/update_events.h"

void reportStatus(const UpdateEvents& events, std::string_view tip, std::string_view progress) {
    if (events.status) events.status(tip, progress);
}

void reportFinished(const UpdateEvents& events) {
    if (events.finished) events.finished();
}

void reportRunInstaller(const UpdateEvents& events) {
    if (events.runInstaller) events.runInstaller();
}

void stopWithFailure(const UpdateEvents& events, std::string_view text, std::string_view caption) {
    if (events.failure) events.failure(text, caption);
    // Tested apart from `failure`, so the process ends even when nothing shows the message.
    if (events.endProcess) events.endProcess();
}

/*
 * Forwards status texts to the events and settles the two engine threads, either by letting them
 * go or by waiting.
 */
#include "update/update_state.h"

UpdateState::~UpdateState() {
    // Destroying a std::thread that is still joinable calls std::terminate.
    if (workerThread.joinable()) workerThread.detach();
    if (downloadThreadHandle.joinable()) downloadThreadHandle.detach();
}

void setStatus(const UpdateState& state, std::string_view tip, std::string_view progress) {
    reportStatus(state.events, tip, progress);
}

void joinUpdateThreads(UpdateState& state) {
    if (state.workerThread.joinable()) state.workerThread.join();
    // The worker wrote the download thread's handle before it ended.
    if (state.downloadThreadHandle.joinable()) state.downloadThreadHandle.join();
}

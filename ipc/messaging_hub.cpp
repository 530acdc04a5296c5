/*
 * Holds this process's place in a group of four shared-memory endpoints and asks the program to
 * end when the state of the group calls for it. receive and write first pass through reach, which
 * reopens a missing table entry or reports it as out of reach, and then work on a fresh copy.
 * startupCheck looks for texts in the endpoints and, finding none, starts a timer whose ticks run
 * heartbeatTick over those same two calls. The Heartbeat state, shared by the hub and the timer's
 * function, orders starting, ticking and stopping; once stopped it cannot be started again.
 */
#include "ipc/messaging_hub.h"

#include <rapidjson/document.h>

#include <cstdlib>

#include "common/debug_log.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace ipc {

std::optional<std::uint32_t> heartbeatWriter(std::string_view text) {
    rapidjson::Document document;
    // Iterative parsing: the same results as the default parser, without recursion that deeply
    // nested text from another process could drive into the stack's end.
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    // An empty text is a parse error too. FindMember needs an object, so a bare number or array
    // must leave here.
    if (document.HasParseError() || !document.IsObject()) return std::nullopt;
    const rapidjson::Value& root = document;
    const auto pid = root.FindMember("pid");
    const auto time = root.FindMember("time");
    if (pid == root.MemberEnd() || time == root.MemberEnd()) return std::nullopt;
    if (!pid->value.IsInt64() || !time->value.IsInt64()) return std::nullopt;
    const auto pidLow = static_cast<std::uint32_t>(pid->value.GetInt64());
    const auto timeLow = static_cast<std::uint32_t>(time->value.GetInt64());
    // Tested after the narrowing: a pid of 4294967296 has low bits 0 and is refused, while
    // 4294967300 is taken as 4.
    if (pidLow == 0 || timeLow == 0) return std::nullopt;
    return pidLow;
}

MessagingHub& MessagingHub::instance() {
    static MessagingHub* hub = [] {
        auto* made = new MessagingHub();  // never destroyed: ticks may run while the process exits
        // The table's slots would otherwise stay claimed in all four mappings after the exit.
        std::atexit([] { instance().releaseEndpoints(); });
        return made;
    }();
    return *hub;
}

MessagingHub::MessagingHub(const std::array<std::string_view, 5>& names, std::chrono::milliseconds openGrace)
    : openGrace_(openGrace) {
    for (std::int64_t index = 1; index <= 4; ++index) {
        members_[static_cast<std::size_t>(index)] =
            std::make_unique<Member>(names[static_cast<std::size_t>(index)]);
        if (reach(index) != Reach::Open) {
            debugLog("MessagingHub: endpoint %lld cannot be opened now; trying again at its next use\n",
                     static_cast<long long>(index));
        }
    }
    if (!timerQueue_.valid()) debugLog("CreateTimerQueue failed (%d)\n", timerQueue_.error());
}

MessagingHub::~MessagingHub() {
    releaseEndpoints();
    // releaseEndpoints has set timer to 0, so a tick starting now returns without touching the
    // hub. Ticks already counted still use it and are waited for, which is why the hub must not be
    // destroyed from a notification that a tick calls: that tick would wait for itself.
    std::unique_lock lock(heartbeat_->mutex);
    heartbeat_->idle.wait(lock, [this] { return heartbeat_->ticksRunning == 0; });
}

bool MessagingHub::startupCheck() {
    for (std::int64_t index = 1; index <= 4; ++index) {
        // An endpoint that cannot be opened also reads as empty, so it does not stop the start.
        if (receive(index).empty()) continue;
        debugLog("MessagingHub: endpoint %lld is in use at start: another member is running\n",
                 static_cast<long long>(index));
        for (std::int64_t other = 1; other <= 4; ++other) send(other, "");
        return false;
    }
    startHeartbeat();
    return true;
}

void MessagingHub::setNotification(Notification notification) {
    // An empty function becomes a null pointer, the one case notify tests. A call already under
    // way keeps its own reference, so the replaced function lives until that call returns.
    auto shared = notification ? std::make_shared<const Notification>(std::move(notification)) : nullptr;
    std::lock_guard lock(notificationMutex_);
    notification_ = std::move(shared);
}

MessagingHub::Reach MessagingHub::reach(std::int64_t index) {
    if (index < 1 || index > 4) return Reach::Lost;
    Member& member = *members_[static_cast<std::size_t>(index)];
    std::lock_guard lock(member.mutex);
    // After releaseEndpoints there is no entry, yet the answer is Open, so callers go on with
    // their copies and no slot is claimed for the table again.
    if (member.entry || member.released) return Reach::Open;
    auto entry = std::make_unique<SharedMemoryEndpoint>();
    try {
        entry->copyFrom(member.name);
        member.entry = std::move(entry);
        member.outOfReachSince.reset();
        return Reach::Open;
    } catch (const EndpointError&) {
    }
    const auto now = std::chrono::steady_clock::now();
    // The grace runs from the first failed attempt. With 3000 ms, a failure at 0 gives NotNow up
    // to 2999 and Lost from 3000 on; a later success still clears the time.
    if (!member.outOfReachSince) member.outOfReachSince = now;
    return now - *member.outOfReachSince < openGrace_ ? Reach::NotNow : Reach::Lost;
}

bool MessagingHub::hasEndpoint(std::int64_t index) {
    if (index < 1 || index > 4) return false;
    Member& member = *members_[static_cast<std::size_t>(index)];
    std::lock_guard lock(member.mutex);
    return member.entry != nullptr;
}

std::string MessagingHub::receive(std::int64_t index) {
    switch (reach(index)) {
        case Reach::Open:
            break;
        case Reach::NotNow:
            return {};
        case Reach::Lost:
            // An index outside 1 to 4 ends here too, before members_ is indexed with it.
            notify("it cannot open an endpoint", index);
            return {};
    }
    SharedMemoryEndpoint copy;
    try {
        copy.copyFrom(members_[static_cast<std::size_t>(index)]->name);
    } catch (const EndpointError&) {
        return {};  // no slot to be had: read as "no message"
    }
    std::string text = copy.readMessage();
    copy.close();
    return text;
}

bool MessagingHub::send(std::int64_t index, std::string_view text) { return write(index, text, nullptr); }

bool MessagingHub::write(std::int64_t index, std::string_view text, Heartbeat* tick) {
    switch (reach(index)) {
        case Reach::Open:
            break;
        case Reach::NotNow:
            return false;
        case Reach::Lost:
            notify("it cannot open an endpoint", index);
            return false;
    }
    SharedMemoryEndpoint copy;
    try {
        copy.copyFrom(members_[static_cast<std::size_t>(index)]->name);
    } catch (const EndpointError&) {
        return false;
    }
    if (tick != nullptr) {
        // Only the write itself counts as under way: the notification above and the copy's open
        // and close may wait for others, and stopHeartbeat must not wait for those.
        std::lock_guard lock(tick->mutex);
        // Checked and counted under one lock: either this write sees stopped, or stopHeartbeat
        // sees the count and waits for it.
        if (tick->stopped) return false;
        ++tick->writesRunning;
    }
    const bool written = copy.writeMessage(text);
    if (tick != nullptr) {
        std::lock_guard lock(tick->mutex);
        if (--tick->writesRunning == 0) tick->idle.notify_all();
    }
    copy.close();
    return written;
}

std::string MessagingHub::heartbeatText() {
    return "{\"pid\":" + std::to_string(platform::currentProcessId()) +
           ", \"time\":" + std::to_string(platform::performanceCounterSeconds()) + "}";
}

void MessagingHub::heartbeatTick() {
    const std::string heartbeat = heartbeatText();
    // Read once, so a role changed meanwhile takes effect at the next tick.
    const std::int64_t r = role_.load();
    if (r == 0) return;
    if (r == 1) {
        for (std::int64_t index = 2; index <= 4; ++index) {
            if (receive(index).empty()) continue;
            for (std::int64_t other = 1; other <= 4; ++other) write(other, "", heartbeat_.get());
            notify("another member's heartbeat is in an endpoint", index);
            // One active member is enough. The tick then goes on to its own endpoint, where write
            // refuses if the notification has stopped the heartbeat.
            break;
        }
    }
    const std::string own = receive(r);
    if (own.empty()) {
        write(r, heartbeat, heartbeat_.get());
        return;
    }
    const std::optional<std::uint32_t> writer = heartbeatWriter(own);
    // Text that is no heartbeat names no writer and is overwritten, like this process's own.
    // Another writer's text is left in place.
    if (writer && *writer != platform::currentProcessId()) {
        notify("another process has taken this process's endpoint", r);
        return;
    }
    write(r, heartbeat, heartbeat_.get());
}

void MessagingHub::startHeartbeat() {
    // Held until timer is stored: the first tick is due at once and would otherwise find 0 and
    // take itself for stopped.
    std::lock_guard lock(heartbeat_->mutex);
    if (heartbeat_->timer != 0 || heartbeat_->stopped || !timerQueue_.valid()) return;
    int error = 0;
    heartbeat_->timer = timerQueue_.createTimer(
        [this, state = heartbeat_] {
            {
                std::lock_guard running(state->mutex);
                if (state->timer == 0) return;  // stopped: the hub may be gone
                ++state->ticksRunning;
            }
            heartbeatTick();
            std::lock_guard running(state->mutex);
            if (--state->ticksRunning == 0) state->idle.notify_all();
        },
        0, kHeartbeatPeriodMs, &error);
    if (heartbeat_->timer == 0) debugLog("CreateTimerQueueTimer failed (%d)\n", error);
}

void MessagingHub::stopHeartbeat() {
    std::unique_lock lock(heartbeat_->mutex);
    heartbeat_->stopped = true;
    if (heartbeat_->timer != 0) timerQueue_.deleteTimer(heartbeat_->timer);
    heartbeat_->timer = 0;
    // The wait gives up the mutex, which a finishing write needs to lower the count.
    heartbeat_->idle.wait(lock, [this] { return heartbeat_->writesRunning == 0; });
}

void MessagingHub::releaseEndpoints() {
    stopHeartbeat();
    for (std::int64_t index = 1; index <= 4; ++index) {
        Member& member = *members_[static_cast<std::size_t>(index)];
        std::lock_guard lock(member.mutex);
        // Set under the member's lock together with the reset, so no reach in between can open the
        // entry again.
        member.released = true;
        member.entry.reset();
    }
}

void MessagingHub::notify(const char* why, std::int64_t index) {
    std::shared_ptr<const Notification> notification;
    {
        std::lock_guard lock(notificationMutex_);
        // Only the pointer is copied under the lock, so the notification may itself call
        // setNotification.
        notification = notification_;
    }
    if (!notification) return;
    // Ending the program is the group's decision, taken on a timer thread: say why.
    debugLog("MessagingHub: %s (%lld): asking the window to end\n", why, static_cast<long long>(index));
    (*notification)();
}

}  // namespace ipc

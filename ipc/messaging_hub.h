#pragma once
// The process's hold on the group's four endpoints: the start-up check, the heartbeat, and the
// notification that asks the program to end (the update window adapts it into UM_IPC_SHUTDOWN,
// shell/window_events.h).
//
// The hub holds one open endpoint per member (its table entry) for the life of the process. An
// entry that cannot be opened when the hub is built (all slots claimed for a moment, another
// process in the middle of a change) is opened again at its next use; only an endpoint that has
// stayed out of reach for kEndpointOpenGrace counts as lost, and a use of it then calls the
// notification. Every receive and send works on a fresh copy of the endpoint, so the calling
// thread is a registered reader for the duration. Heartbeat ticks run on timer pool threads;
// everything else may be called from any thread. Nothing here throws.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/shared_memory_endpoint.h"
#include "platform/timer.h"

namespace ipc {

// Base names of the group's endpoints, by role. Index 0 names no member and is never opened.
inline constexpr std::array<std::string_view, 5> endpointNames = {
    "", "Global\\ZkLoginLoader", "Global\\ZkLogin", "Global\\ZkGameLoader", "Global\\ZkGame"};

inline constexpr std::uint32_t kHeartbeatPeriodMs = 1000;
// How long an endpoint may stay out of reach before the hub gives it up: three heartbeats.
inline constexpr std::chrono::milliseconds kEndpointOpenGrace{3 * kHeartbeatPeriodMs};

// The process id of a heartbeat text's writer: its text is one JSON object whose "pid" and
// "time" are integers in the signed 64-bit range with nonzero low 32 bits; "pid" is given as its
// low 32 bits. None for any other text.
std::optional<std::uint32_t> heartbeatWriter(std::string_view text);

class MessagingHub {
public:
    // What the hub calls when the group asks this process to end. Called synchronously on the
    // thread that found the reason (a heartbeat tick, or a caller of receive or send), with no
    // endpoint's lock held; it may call the hub, stopHeartbeat included.
    using Notification = std::function<void()>;

    // The process-wide hub, built on the first call (which must not race another first call).
    // It is never destroyed; its slots are released when the process exits normally.
    static MessagingHub& instance();

    // Opens the endpoint of every named index 1 to 4; one that cannot be opened now is tried
    // again at its next use, and given up once it has been out of reach for `openGrace`. Starts
    // no timer (see startupCheck). Public for tests and tools; the program uses instance().
    explicit MessagingHub(const std::array<std::string_view, 5>& names = endpointNames,
                          std::chrono::milliseconds openGrace = kEndpointOpenGrace);
    // Stops the heartbeat, waits for a tick in progress, and releases the slots.
    ~MessagingHub();
    MessagingHub(const MessagingHub&) = delete;
    MessagingHub& operator=(const MessagingHub&) = delete;

    std::int64_t role() const { return role_.load(); }
    void role(std::int64_t index) { role_.store(index); }

    // True, with the heartbeat started, when no endpoint holds a text. Otherwise another member
    // is active: all four endpoints are emptied and it returns false, and the caller ends the
    // process with exit code 0 before anything else of it runs. The heartbeat starts only here,
    // so that this process's own first heartbeat cannot end it.
    [[nodiscard]] bool startupCheck();

    // Replaces what the hub calls to ask the process to end; none (the default) calls nothing.
    // Any thread.
    void setNotification(Notification notification);

    // The current text of an endpoint, or the empty text. An index outside 1 to 4, or an
    // endpoint given up (see above), also sends the notification; an endpoint or a copy that
    // cannot be opened for now (all slots claimed) gives the empty text without one.
    std::string receive(std::int64_t index);

    // Writes the text into an endpoint; false when it was not written. An index outside 1 to 4,
    // or an endpoint given up, also sends the notification.
    bool send(std::int64_t index, std::string_view text);

    // One heartbeat: with role 0 nothing; with role 1 another active member makes it empty all
    // four endpoints and notify; then this process's heartbeat text goes into its own endpoint
    // unless another live process's heartbeat is there, which notifies instead.
    void heartbeatTick();

    // {"pid":<process id>, "time":<seconds of the high-resolution clock>}
    static std::string heartbeatText();

    // Starts the heartbeat timer (due at once, then every kHeartbeatPeriodMs) unless it runs.
    void startHeartbeat();

    // Stops the heartbeat for good: once this returns, no tick writes any endpoint again (a tick
    // that runs on only reads, and may still notify), and a tick's write that was under way has
    // finished. It waits for such writes only, never for a tick as a whole, so the notification
    // may call it (the window does, from its handler of a tick's notification). A process that
    // leaves the group calls it before it clears its own endpoint. receive and send keep working.
    void stopHeartbeat();

    // Stops the heartbeat (as stopHeartbeat) and frees the table's slots; receive and send keep
    // working on fresh copies. Called at normal process exit for the process-wide hub. Bounded: a
    // member stuck with an endpoint's mutex holds each wait up for at most kReaderWaitLimitMs, and
    // the slot it keeps from being freed is freed by a later write.
    void releaseEndpoints();

    // True while the table holds an open entry for the index.
    bool hasEndpoint(std::int64_t index);

private:
    struct Heartbeat;
    enum class Reach { Open, NotNow, Lost };
    // The table entry of a member index 1 to 4, opened again when it is not open; Lost for any
    // other index and for an endpoint out of reach for longer than the grace.
    Reach reach(std::int64_t index);
    // Calls the notification, if any, with a debug line naming why and which endpoint index.
    void notify(const char* why, std::int64_t index);
    // send; a tick passes its heartbeat state, and then nothing is written once it is stopped.
    bool write(std::int64_t index, std::string_view text, Heartbeat* tick);

    std::mutex notificationMutex_;  // guards notification_, never held while it is called
    std::shared_ptr<const Notification> notification_;
    struct Member {
        explicit Member(std::string_view baseName) : name(baseName, kEndpointDataSize) {}
        const SharedMemoryEndpoint name;  // never opened: what every copy is made from
        std::mutex mutex;           // guards the rest
        std::unique_ptr<SharedMemoryEndpoint> entry;  // the table's own hold, or none
        std::optional<std::chrono::steady_clock::time_point> outOfReachSince;
        bool released = false;  // releaseEndpoints ran: copies only, no entry any more
    };
    std::array<std::unique_ptr<Member>, 5> members_;  // indices 1 to 4
    std::chrono::milliseconds openGrace_;
    std::atomic<std::int64_t> role_{0};
    platform::TimerQueue timerQueue_;
    // Shared with the timer's function, which may start after the hub has stopped its timer.
    struct Heartbeat {
        std::mutex mutex;
        std::condition_variable idle;  // ticksRunning or writesRunning fell to 0
        std::uint64_t timer = 0;       // 0 while not running
        bool stopped = false;          // for good: ticks write nothing
        int ticksRunning = 0;
        int writesRunning = 0;  // ticks' writes under way
    };
    std::shared_ptr<Heartbeat> heartbeat_ = std::make_shared<Heartbeat>();
};

}  // namespace ipc

#include "ipc/messaging_hub.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/ui/window.h"
#include "shell/window_messages.h"
#include "tests/ipc/peer_process.h"

using namespace ipc;
using namespace std::chrono_literals;
using testing_support::PeerProcess;
using testing_support::runPeer;

namespace {

// The update window's stand-in: a window on its own thread that counts UM_IPC_SHUTDOWN and runs
// `onShutdown` in its handler. The hub's notification reaches it as it reaches the update window:
// the message, sent, so the notifying thread waits for the handler.
class NotifyTarget {
public:
    explicit NotifyTarget(std::function<void()> onShutdown = {}) {
        window_.onShutdown = std::move(onShutdown);
        std::promise<ui::WindowHandle> created;
        thread_ = std::thread([&] {
            window_.Create();
            created.set_value(window_.GetHWND());
            ui::runMessageLoop();
        });
        handle_ = created.get_future().get();
    }
    ~NotifyTarget() {
        ui::sendMessage(handle_, kQuit, 0, 0);
        thread_.join();
    }
    ipc::MessagingHub::Notification notification() const {
        return [window = handle_] { ui::sendMessage(window, UM_IPC_SHUTDOWN, 0, 0); };
    }
    int shutdowns() const { return window_.shutdowns; }

private:
    static constexpr std::uint32_t kQuit = 3000;
    struct Window : ui::CWindowWnd {
        std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t, std::intptr_t) override {
            if (message == UM_IPC_SHUTDOWN) {
                if (onShutdown) onShutdown();
                ++shutdowns;
            }
            if (message == kQuit) ui::postQuitMessage(0);
            return 0;
        }
        std::function<void()> onShutdown;
        std::atomic<int> shutdowns{0};
    };
    Window window_;
    std::thread thread_;
    ui::WindowHandle handle_;
};

std::string myPid() { return std::to_string(platform::currentProcessId()); }

bool isOwnHeartbeat(const std::string& text) {
    return std::regex_match(text, std::regex("\\{\"pid\":" + myPid() + ", \"time\":-?[0-9]+\\}"));
}

template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Claimed slots of an endpoint, seen through a hold of its own (which is not counted).
int otherClaimedSlots(std::int64_t index) {
    SharedMemoryEndpoint endpoint(endpointNames[static_cast<std::size_t>(index)], kEndpointDataSize);
    if (endpoint.open() != 1) return -1;
    int claimed = 0;
    for (std::uint64_t position = 0; position < kEndpointSlotCount; ++position) {
        claimed += endpoint.slot(position).threadId != 0 ? 1 : 0;
    }
    return claimed - 1;
}

}  // namespace

TEST(MessagingHub, HeartbeatTextAndItsWriter) {
    EXPECT_TRUE(isOwnHeartbeat(MessagingHub::heartbeatText())) << MessagingHub::heartbeatText();

    const struct {
        const char* text;
        std::optional<std::uint32_t> writer;
    } cases[] = {
        {R"({"pid":812, "time":953})", 812},
        {" {\"time\":-3,\n\"pid\":5} ", 5},
        {R"({"pid":4294967297, "time":1})", 1},           // low 32 bits
        {R"({"pid":-5, "time":1})", 4294967291u},
        {R"({"pid":"812", "time":953})", std::nullopt},   // pid as a string
        {R"({"pid":812, "time":0})", std::nullopt},
        {R"({"pid":4294967296, "time":1})", std::nullopt}, // low 32 bits are 0
        {R"({"pid":812.0, "time":1})", std::nullopt},
        {R"({"pid":8e2, "time":1})", std::nullopt},
        {R"({"pid":9223372036854775808, "time":1})", std::nullopt},
        {R"({"pid":812})", std::nullopt},
        {R"([812, 953])", std::nullopt},
        {R"({"pid":812, "time":953} x)", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(heartbeatWriter(c.text), c.writer) << c.text;
}

TEST(MessagingHub, TickKeepsTheOwnEndpointOrNotifiesWhenAnotherProcessHasIt) {
    NotifyTarget window;
    MessagingHub hub;
    hub.role(1);
    hub.setNotification(window.notification());
    const std::string otherPid = std::to_string(platform::currentProcessId() + 1);
    const struct {
        std::string found;
        bool keptByOther;
    } cases[] = {
        {"", false},
        {"{\"pid\":" + myPid() + ", \"time\":1}", false},
        {"{\"pid\":" + otherPid + ", \"time\":7}", true},
        {"{\"pid\":" + otherPid + ", \"time\":0}", false},
        {"{\"pid\":\"" + otherPid + "\", \"time\":7}", false},
        {"not json", false},
    };
    int notifications = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.found);
        ASSERT_TRUE(hub.send(1, c.found));
        hub.heartbeatTick();
        const std::string now = hub.receive(1);
        if (c.keptByOther) {
            EXPECT_EQ(now, c.found);
            ++notifications;
        } else {
            EXPECT_TRUE(isOwnHeartbeat(now)) << now;
            EXPECT_NE(now, c.found);
        }
        EXPECT_EQ(window.shutdowns(), notifications);
    }
}

TEST(MessagingHub, LoaderTickEmptiesTheGroupWhenAnotherMemberIsActive) {
    NotifyTarget window;
    MessagingHub hub;
    hub.setNotification(window.notification());
    const std::string other = "{\"pid\":1, \"time\":5}";
    for (std::int64_t index = 1; index <= 4; ++index) ASSERT_TRUE(hub.send(index, other));

    hub.heartbeatTick();  // role 0: nothing is read or written
    for (std::int64_t index = 1; index <= 4; ++index) EXPECT_EQ(hub.receive(index), other);
    EXPECT_EQ(window.shutdowns(), 0);

    hub.role(1);
    hub.heartbeatTick();
    EXPECT_EQ(window.shutdowns(), 1);
    EXPECT_TRUE(isOwnHeartbeat(hub.receive(1)));  // emptied, then this process's heartbeat
    for (std::int64_t index = 2; index <= 4; ++index) EXPECT_EQ(hub.receive(index), "");
}

TEST(MessagingHub, ARunningGameLoaderMakesTheLoaderStop) {
    NotifyTarget window;
    MessagingHub hub;
    hub.role(1);
    hub.setNotification(window.notification());
    PeerProcess gameLoader({"heartbeat", "3", "--max-seconds", "10"});
    ASSERT_EQ(gameLoader.readLine(), "ready");
    ASSERT_TRUE(eventually([&] { return heartbeatWriter(hub.receive(3)) == static_cast<std::uint32_t>(gameLoader.pid()); }));
    hub.heartbeatTick();
    EXPECT_EQ(window.shutdowns(), 1);
}

TEST(MessagingHub, IndexWithoutTableEntryNotifiesAndGivesNothing) {
    NotifyTarget window;
    std::array<std::string_view, 5> names = endpointNames;
    const std::string unopenable(400, 'x');  // longer than any object name may be
    names[3] = unopenable;
    MessagingHub hub(names, 0ms);  // given up at once
    EXPECT_TRUE(hub.hasEndpoint(2));
    EXPECT_FALSE(hub.hasEndpoint(3));

    EXPECT_EQ(hub.receive(3), "");  // no window registered yet: nothing to notify
    hub.setNotification(window.notification());
    EXPECT_EQ(hub.receive(3), "");
    EXPECT_FALSE(hub.send(3, "text"));
    EXPECT_EQ(hub.receive(0), "");
    EXPECT_EQ(hub.receive(5), "");
    EXPECT_EQ(window.shutdowns(), 4);
}

TEST(MessagingHub, NoSlotForACopyReadsEmptyAndDoesNotWrite) {
    NotifyTarget window;
    MessagingHub hub;
    hub.setNotification(window.notification());
    ASSERT_TRUE(hub.send(2, "text"));
    std::vector<std::unique_ptr<SharedMemoryEndpoint>> held;
    for (;;) {  // claim every slot the hub's own entry left free
        auto endpoint = std::make_unique<SharedMemoryEndpoint>(endpointNames[2], kEndpointDataSize);
        if (endpoint->open() != 1) break;
        held.push_back(std::move(endpoint));
    }
    ASSERT_EQ(held.size(), kEndpointSlotCount - 1);
    EXPECT_EQ(hub.receive(2), "");
    EXPECT_FALSE(hub.send(2, "other"));
    EXPECT_EQ(window.shutdowns(), 0);
    held.pop_back();
    EXPECT_EQ(hub.receive(2), "text");
}

TEST(MessagingHub, AnEndpointOutOfReachForAMomentIsOpenedLaterAndEndsNothing) {
    NotifyTarget window;
    // Every slot of the login client's endpoint claimed while the hubs are built.
    std::vector<std::unique_ptr<SharedMemoryEndpoint>> held;
    for (;;) {
        auto endpoint = std::make_unique<SharedMemoryEndpoint>(endpointNames[2], kEndpointDataSize);
        if (endpoint->open() != 1) break;
        held.push_back(std::move(endpoint));
    }
    ASSERT_EQ(held.size(), kEndpointSlotCount);
    MessagingHub hub(endpointNames, 60s);  // patient beyond any machine's slowness
    MessagingHub impatient(endpointNames, 100ms);
    EXPECT_FALSE(hub.hasEndpoint(2));
    hub.setNotification(window.notification());
    hub.role(1);
    hub.heartbeatTick();
    EXPECT_EQ(hub.receive(2), "");
    EXPECT_FALSE(hub.send(2, "text"));
    EXPECT_EQ(window.shutdowns(), 0) << "a passing failure ends nothing";

    // Out of reach for longer than its grace: given up, and the window is told.
    std::this_thread::sleep_for(150ms);
    impatient.setNotification(window.notification());
    EXPECT_EQ(impatient.receive(2), "");
    EXPECT_EQ(window.shutdowns(), 1);

    held.clear();
    EXPECT_TRUE(hub.send(2, "text"));
    EXPECT_TRUE(hub.hasEndpoint(2));
    EXPECT_EQ(hub.receive(2), "text");
    hub.heartbeatTick();  // another member is active: the loader's tick empties the group
    EXPECT_EQ(window.shutdowns(), 2);
    EXPECT_EQ(hub.receive(2), "");
}

TEST(MessagingHub, StartupCheckEndsTheProgramWhenAnyEndpointHoldsText) {
    MessagingHub observer;  // keeps the mappings alive between the processes
    for (std::int64_t active = 1; active <= 4; ++active) {
        SCOPED_TRACE(active);
        ASSERT_TRUE(observer.send(active, "{\"pid\":1, \"time\":1}"));
        const auto result = runPeer({"start", "1"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, "");  // ended inside the check
        for (std::int64_t index = 1; index <= 4; ++index) EXPECT_EQ(observer.receive(index), "");
    }
}

TEST(MessagingHub, HeartbeatStartsAfterTheCheckAndSlotsAreFreedAtExit) {
    MessagingHub observer;
    PeerProcess loader({"start", "1", "--max-seconds", "2"});
    ASSERT_EQ(loader.readLine(), "running");  // its own first heartbeat did not end it
    const auto loaderPid = static_cast<std::uint32_t>(loader.pid());
    ASSERT_TRUE(eventually([&] { return heartbeatWriter(observer.receive(1)) == loaderPid; }));
    EXPECT_GE(otherClaimedSlots(1), 2);  // the observer's, the loader's, maybe a tick's copy
    EXPECT_EQ(loader.wait(), 0);
    // Left claimed besides the observer's four: the loader's table entries hold one slot in
    // each endpoint unless they were released at exit; a tick caught by the exit may leave the
    // slot of its one short-lived copy (stale, freed by the next write).
    int left = 0;
    for (std::int64_t index = 1; index <= 4; ++index) left += otherClaimedSlots(index) - 1;
    EXPECT_LE(left, 1);

    // In this process too: the check returns and the timer writes the heartbeat.
    MessagingHub hub;
    hub.role(1);
    observer.send(1, "");
    EXPECT_TRUE(hub.startupCheck());
    EXPECT_TRUE(eventually([&] { return isOwnHeartbeat(observer.receive(1)); }));
}

TEST(MessagingHub, AMemberHoldingAnEndpointsMutexDoesNotKeepAnotherFromEnding) {
    MessagingHub observer;
    PeerProcess loader({"start", "1", "--max-seconds", "1"});
    ASSERT_EQ(loader.readLine(), "running");
    PeerProcess stuck({"lock", "2"});  // a member stuck in the middle of a write
    ASSERT_EQ(stuck.readLine(), "locked");
    // The loader ends normally after a second; releasing its slot in endpoint 2 may wait only as
    // long as a writer waits.
    EXPECT_EQ(loader.waitFor(1s + std::chrono::milliseconds(kReaderWaitLimitMs) + 2s), 0);

    // What it could not release goes with the next write once the endpoint is free again.
    stuck.kill();
    EXPECT_EQ(stuck.wait(), platform::kKilledExitCode);
    // Wine lets go of a killed process's named objects a moment after its end is seen.
    EXPECT_TRUE(eventually([&] {
        EXPECT_TRUE(observer.send(2, "after"));
        return otherClaimedSlots(2) == 1;  // the observer's own table entry
    }));
}

TEST(MessagingHub, StopHeartbeatWaitsForATicksWriteUnderWay) {
    MessagingHub hub;
    hub.role(2);
    // A reader in the middle of its copy holds every writer of the endpoint back.
    SharedMemoryEndpoint reader(endpointNames[2], kEndpointDataSize);
    ASSERT_EQ(reader.open(), 1);
    ASSERT_NE(reader.beginRead(), nullptr);
    std::thread tick([&] { hub.heartbeatTick(); });

    // The tick is in its write once it has held the endpoint's mutex for a while (its other
    // holds last microseconds).
    platform::NamedMutex mutex = platform::NamedMutex::open("Global\\ZkLogin_cwmn");
    ASSERT_TRUE(mutex);
    const auto heldSince = [&] {
        const bool held = mutex.wait(0) == platform::WaitResult::TimedOut;
        if (!held) mutex.release();
        return held;
    };
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < 30; ++i) {
            if (!heldSince()) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        hub.stopHeartbeat();
        stopped = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(stopped);  // the write is still waiting for the reader
    reader.endRead();
    stopper.join();
    tick.join();
    EXPECT_TRUE(isOwnHeartbeat(hub.receive(2)));  // the write under way was finished

    ASSERT_TRUE(hub.send(2, ""));  // the hub's own sends still work
    hub.heartbeatTick();
    hub.startHeartbeat();
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeartbeatPeriodMs + 300));
    EXPECT_EQ(hub.receive(2), "");  // no tick writes any more
}

TEST(MessagingHub, StopHeartbeatFromTheHandlerOfATicksNotificationReturns) {
    std::unique_ptr<MessagingHub> hub = std::make_unique<MessagingHub>();
    std::atomic<int> returned{0};
    NotifyTarget window([&] {
        hub->stopHeartbeat();  // the notifying tick waits for this handler
        ++returned;
    });
    hub->role(1);
    hub->setNotification(window.notification());
    const std::string other = "{\"pid\":" + std::to_string(platform::currentProcessId() + 1) + ", \"time\":7}";
    ASSERT_TRUE(hub->send(1, other));
    hub->startHeartbeat();  // its first tick finds the endpoint taken and notifies
    ASSERT_TRUE(eventually([&] { return returned == 1; }));

    ASSERT_TRUE(hub->send(1, ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeartbeatPeriodMs + 300));
    EXPECT_EQ(hub->receive(1), "");
    EXPECT_EQ(window.shutdowns(), 1);
    hub.reset();  // before the window: a late tick may still notify it
}

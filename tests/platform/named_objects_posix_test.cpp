// What only the POSIX stand-in has: forked children killed by signals, and its own table.
#include "platform/named_objects.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `child` in a forked process that ends with _exit (so nothing is closed on its way out)
// and tells the parent through a pipe when `child` has reached its point.
struct Child {
    pid_t pid = -1;
    int ready = -1;

    explicit Child(const std::function<void(int readyFd)>& child) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            child(fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        ready = fds[0];
    }
    // Waits for the child's one-byte signal.
    bool waitReady() const {
        char c = 0;
        return ::read(ready, &c, 1) == 1;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(ready);
        return status;
    }
};

void signalReady(int fd) {
    const char c = 'r';
    (void)!::write(fd, &c, 1);
}

// Data segments of mappings in this program's table, as files.
std::vector<std::string> dataSegments() {
    const std::string prefix = "ll-named-objects-" + std::to_string(::geteuid()) + "-" + std::getenv("LL_NAMED_OBJECTS") + ".m";
    std::vector<std::string> found;
    if (DIR* dir = ::opendir("/dev/shm")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::string(entry->d_name).rfind(prefix, 0) == 0) found.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return found;
}

std::string unique(const char* base) { return std::string("Global\\") + base + std::to_string(::getpid()); }

}  // namespace
TEST(NamedObjects, ProcessesShareObjectsAndAnEndedProcessReleasesItsHandles) {
    const std::string eventName = unique("shared-event");
    const std::string mappingName = unique("shared-map");
    NamedEvent parentEvent = NamedEvent::create(eventName, true, false);
    ASSERT_TRUE(parentEvent);

    Child child([&](int ready) {
        NamedEvent event = NamedEvent::open(eventName);
        NamedMapping mapping = NamedMapping::create(mappingName, 32);
        MappedView view = mapping.map();
        if (!event || !view) ::_exit(1);
        std::memcpy(view.data(), "from child", 10);
        event.set();
        signalReady(ready);
        ::pause();  // killed below, holding everything
    });
    ASSERT_EQ(parentEvent.wait(5000), WaitResult::Signalled);
    ASSERT_TRUE(child.waitReady());
    {
        NamedMapping mapping = NamedMapping::open(mappingName);
        ASSERT_TRUE(mapping);
        EXPECT_EQ(std::memcmp(mapping.map().data(), "from child", 10), 0);
    }
    ::kill(child.pid, SIGKILL);
    // Ended (not yet collected) is gone: its mapping had no other holder and is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(NamedMapping::open(mappingName));
    EXPECT_TRUE(NamedEvent::open(eventName));  // still held by this process
    EXPECT_TRUE(WIFSIGNALED(child.wait()));
}

TEST(NamedObjects, AChildOfForkClosesOnlyItsOwnHolds) {
    const std::string name = unique("inherited-event");
    NamedEvent first = NamedEvent::create(name, true, false);
    NamedEvent second = NamedEvent::open(name);
    ASSERT_TRUE(first && second);

    Child child([&](int) {
        // The copies of the parent's handles are not the child's to release.
        first.close();
        second.close();
        NamedEvent own = NamedEvent::open(name);
        const bool opened = static_cast<bool>(own);
        own.close();
        ::_exit(opened && NamedEvent::open(name) ? 0 : 1);
    });
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    first.close();
    EXPECT_TRUE(NamedEvent::open(name));  // this process still holds it through `second`
    second.close();
    EXPECT_FALSE(NamedEvent::open(name));
}

TEST(NamedObjects, MutexOfACrashedProcessGoesToTheWaiterAlreadyBlocked) {
    const std::string name = unique("crash-mutex");
    NamedMutex mutex = NamedMutex::create(name);
    Child child([&](int ready) {
        NamedMutex own = NamedMutex::open(name);
        if (own.wait(0) != WaitResult::Signalled) ::_exit(1);
        signalReady(ready);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(::getpid(), SIGKILL);
    });
    ASSERT_TRUE(child.waitReady());
    const auto start = Clock::now();
    EXPECT_EQ(mutex.wait(kWaitForever), WaitResult::Abandoned);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(mutex.release());
    EXPECT_TRUE(WIFSIGNALED(child.wait()));
}

TEST(NamedObjects, TableIsPrivateToItsUser) {
    ASSERT_TRUE(NamedEvent::create(unique("touch"), true, true));
    const char* suffix = std::getenv("LL_NAMED_OBJECTS");
    ASSERT_NE(suffix, nullptr);
    const std::string path = "/dev/shm/ll-named-objects-" + std::to_string(::geteuid()) + "-" + suffix;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(NamedObjects, AProcessKilledWhileCreatingLeavesNothingHalfMade) {
    for (const bool mapping : {true, false}) {
        SCOPED_TRACE(mapping ? "mapping" : "event");
        const std::string name = unique(mapping ? "half-made-map" : "half-made-event");
        const std::size_t segments = dataSegments().size();
        Child child([&](int) {
            // Killed with the table locked, between the steps of the creation.
            setCreationStepHook([] { ::kill(::getpid(), SIGKILL); });
            if (mapping) {
                NamedMapping::create(name, 4096);
            } else {
                NamedEvent::create(name, true, true);
            }
            ::_exit(1);
        });
        ASSERT_TRUE(WIFSIGNALED(child.wait()));

        EXPECT_FALSE(NamedMapping::open(name));  // nothing of it is visible
        EXPECT_FALSE(NamedEvent::open(name));
        if (mapping) {
            NamedMapping made = NamedMapping::create(name, 4096);
            ASSERT_TRUE(made);
            MappedView view = made.map();
            ASSERT_TRUE(view);
            EXPECT_EQ(view.size(), 4096u);
            EXPECT_EQ(dataSegments().size(), segments + 1);  // the dead creator's data went too
        } else {
            NamedEvent made = NamedEvent::create(name, true, false);
            ASSERT_TRUE(made);
            EXPECT_EQ(made.wait(0), WaitResult::TimedOut);  // made afresh, as asked now
        }
    }
}

TEST(NamedObjects, AProcessOutOfDescriptorsTakesNoLiveHolderForDead) {
    const std::string eventName = unique("held-event");
    const std::string mutexName = unique("held-mutex");
    const std::string otherName = unique("other-event");
    NamedEvent event = NamedEvent::create(eventName, true, false);
    NamedMutex mutex = NamedMutex::create(mutexName);
    ASSERT_EQ(mutex.wait(0), WaitResult::Signalled);

    Child child([&](int) {
        const rlimit limit{32, 32};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
        }
        // Table uses that look for ended holders: creating, opening, a wait that times out.
        NamedEvent other = NamedEvent::create(otherName, true, true);
        NamedEvent opened = NamedEvent::open(eventName);
        NamedMutex theirs = NamedMutex::open(mutexName);
        const bool ok = other && opened && theirs && theirs.wait(200) == WaitResult::TimedOut;
        ::_exit(ok ? 0 : 1);
    });
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // This process's objects and its ownership are as they were.
    EXPECT_TRUE(event.set());
    EXPECT_TRUE(NamedEvent::open(eventName));
    EXPECT_TRUE(mutex.release());
}

TEST(NamedObjects, ATableFilledByAnEndedProcessHasRoomAgain) {
    const std::string name = unique("after-the-fill");
    Child child([&](int ready) {
        std::vector<NamedEvent> held;
        for (;;) {
            NamedEvent event =
                NamedEvent::create("fill-" + std::to_string(held.size()), true, true);
            if (!event) break;
            held.push_back(std::move(event));
        }
        if (held.empty()) ::_exit(1);
        signalReady(ready);
        ::pause();  // killed below, holding everything
    });
    ASSERT_TRUE(child.waitReady());
    EXPECT_FALSE(NamedEvent::create(name, true, true));  // full while the child lives
    ::kill(child.pid, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(child.wait()));
    EXPECT_TRUE(NamedEvent::create(name, true, true));
}

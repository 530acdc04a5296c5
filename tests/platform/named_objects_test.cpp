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

TEST(NamedObjects, EventsResetAsAskedAndCreateLeavesAnExistingStateAlone) {
    const std::string manualName = unique("manual");
    const std::string autoName = unique("auto");
    NamedEvent manual = NamedEvent::create(manualName, true, true);
    NamedEvent automatic = NamedEvent::create(autoName, false, true);
    ASSERT_TRUE(manual && automatic);

    EXPECT_EQ(manual.wait(0), WaitResult::Signalled);
    EXPECT_EQ(manual.wait(0), WaitResult::Signalled);  // manual reset stays set
    EXPECT_EQ(automatic.wait(0), WaitResult::Signalled);
    EXPECT_EQ(automatic.wait(0), WaitResult::TimedOut);  // automatic reset let one through

    // A second create opens the same event: state and reset mode are the first one's.
    NamedEvent again = NamedEvent::create(manualName, false, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.wait(0), WaitResult::Signalled);
    EXPECT_EQ(again.wait(0), WaitResult::Signalled);
    ASSERT_TRUE(again.reset());
    EXPECT_EQ(manual.wait(0), WaitResult::TimedOut);
    ASSERT_TRUE(NamedEvent::open(manualName).set());
    EXPECT_EQ(manual.wait(0), WaitResult::Signalled);

    // A name belongs to one kind; open needs an existing object.
    EXPECT_FALSE(NamedMutex::create(manualName));
    EXPECT_FALSE(NamedEvent::open(unique("nothing")));
    EXPECT_FALSE(NamedEvent::create("", true, true));
    EXPECT_FALSE(NamedEvent::create(std::string(kMaxObjectName + 1, 'n'), true, true));

    // Closing the last handle destroys the object; the next create starts afresh.
    manual.close();
    again.close();
    EXPECT_FALSE(NamedEvent::open(manualName));
    NamedEvent fresh = NamedEvent::create(manualName, true, false);
    EXPECT_EQ(fresh.wait(0), WaitResult::TimedOut);
}

TEST(NamedObjects, CloseAllClosesEachHandleAsCloseWould) {
    const std::string kept = unique("close-kept");
    const std::string last = unique("close-last");
    const std::string mutexName = unique("close-mutex");
    NamedEvent first = NamedEvent::create(kept, true, true);
    NamedEvent second = NamedEvent::open(kept);
    NamedEvent only = NamedEvent::create(last, true, true);
    NamedMutex mutex = NamedMutex::create(mutexName);
    NamedEvent none;
    ASSERT_TRUE(first && second && only && mutex);

    NamedObject* const handles[] = {&first, nullptr, &only, &none, &mutex, &first};
    closeAll(handles);
    EXPECT_FALSE(first || only || mutex || none);
    EXPECT_TRUE(NamedEvent::open(kept));   // `second` still holds it: `first` was closed once
    EXPECT_FALSE(NamedEvent::open(last));  // the last handles went: destroyed
    EXPECT_FALSE(NamedMutex::open(mutexName));
    closeAll(handles);  // nothing left to close
    EXPECT_TRUE(second.set());
}

TEST(NamedObjects, MappingsStartZeroAndViewsShareAndKeepThemAlive) {
    const std::string name = unique("mapping");
    NamedMapping first = NamedMapping::create(name, 11841);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.size(), 11841u);
    MappedView a = first.map();
    ASSERT_TRUE(a);
    ASSERT_EQ(a.size(), 11841u);
    EXPECT_EQ(std::vector<unsigned char>(a.data(), a.data() + a.size()), std::vector<unsigned char>(11841, 0));

    NamedMapping second = NamedMapping::open(name);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.size(), 11841u);  // an opener gets the existing size
    MappedView b = second.map();
    std::memcpy(a.data() + 1601, "hello", 5);
    EXPECT_EQ(std::memcmp(b.data() + 1601, "hello", 5), 0);

    // A mapped view holds the mapping after its handles are closed.
    first.close();
    second.close();
    NamedMapping reopened = NamedMapping::open(name);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(std::memcmp(reopened.map().data() + 1601, "hello", 5), 0);
    reopened.close();
    a.unmap();
    b.unmap();
    EXPECT_FALSE(NamedMapping::open(name));
    NamedMapping again = NamedMapping::create(name, 64);
    ASSERT_TRUE(again);
    MappedView c = again.map();
    EXPECT_EQ(std::vector<unsigned char>(c.data(), c.data() + 64), std::vector<unsigned char>(64, 0));
    EXPECT_FALSE(NamedMapping::create(unique("empty"), 0));
}

TEST(NamedObjects, MutexBelongsToOneThreadAndCountsRecursion) {
    NamedMutex mutex = NamedMutex::create(unique("mutex"));
    ASSERT_TRUE(mutex);
    ASSERT_EQ(mutex.wait(0), WaitResult::Signalled);
    ASSERT_EQ(mutex.wait(0), WaitResult::Signalled);  // the owner may enter again
    std::thread other([&] {
        EXPECT_EQ(mutex.wait(50), WaitResult::TimedOut);
        EXPECT_FALSE(mutex.release());  // not the owner
    });
    other.join();
    EXPECT_TRUE(mutex.release());
    std::thread stillOwned([&] { EXPECT_EQ(mutex.wait(0), WaitResult::TimedOut); });
    stillOwned.join();
    EXPECT_TRUE(mutex.release());
    EXPECT_FALSE(mutex.release());
    std::thread nowFree([&] {
        EXPECT_EQ(mutex.wait(0), WaitResult::Signalled);
        EXPECT_TRUE(mutex.release());
    });
    nowFree.join();
}

TEST(NamedObjects, MutexOfAnEndedThreadGoesToTheNextWaiterAsAbandoned) {
    NamedMutex mutex = NamedMutex::create(unique("abandoned-thread"));
    std::thread owner([&] { ASSERT_EQ(mutex.wait(0), WaitResult::Signalled); });
    owner.join();
    EXPECT_EQ(mutex.wait(1000), WaitResult::Abandoned);
    EXPECT_TRUE(mutex.release());
    EXPECT_EQ(mutex.wait(0), WaitResult::Signalled);  // told once only
    EXPECT_TRUE(mutex.release());
}

TEST(NamedObjects, WaitAllTakesEverythingAtOnceOrNothing) {
    NamedEvent first = NamedEvent::create(unique("all-1"), false, true);
    NamedEvent second = NamedEvent::create(unique("all-2"), false, false);
    NamedMutex mutex = NamedMutex::create(unique("all-m"));
    const NamedObject* objects[] = {&first, &second, &mutex};

    EXPECT_EQ(waitForAll(objects, 20), WaitResult::TimedOut);
    EXPECT_EQ(first.wait(0), WaitResult::Signalled);  // the partial wait consumed nothing
    first.set();

    // A waiter already blocked wakes when the last object becomes signalled.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        second.set();
    });
    EXPECT_EQ(waitForAll(objects, 2000), WaitResult::Signalled);
    setter.join();
    EXPECT_EQ(first.wait(0), WaitResult::TimedOut);  // both automatic events were reset
    EXPECT_EQ(second.wait(0), WaitResult::TimedOut);
    EXPECT_TRUE(mutex.release());  // and the mutex is ours

    const NamedObject* twice[] = {&first, &first};
    EXPECT_EQ(waitForAll(twice, 0), WaitResult::Failed);
    NamedMapping mapping = NamedMapping::create(unique("all-map"), 16);
    const NamedObject* notWaitable[] = {&mapping};
    EXPECT_EQ(waitForAll(notWaitable, 0), WaitResult::Failed);

    std::vector<NamedEvent> many;
    many.reserve(65);
    std::vector<const NamedObject*> pointers;
    for (int i = 0; i < 65; ++i) {
        many.push_back(NamedEvent::create(unique("many-") + std::to_string(i), true, true));
        pointers.push_back(&many.back());
    }
    pointers.pop_back();
    EXPECT_EQ(waitForAll(pointers, 0), WaitResult::Signalled);  // 64 is the limit
    pointers.push_back(&many.back());
    EXPECT_EQ(waitForAll(pointers, 0), WaitResult::Failed);
}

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

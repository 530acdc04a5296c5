#include "platform/named_objects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(_WIN32)
constexpr bool kPagesOnly = true;
#else
constexpr bool kPagesOnly = false;
#endif

std::string unique(const char* base) {
    return std::string("Global\\") + base + std::to_string(currentProcessId());
}

// Waits until `done` holds, for at most five seconds.
template <typename Predicate>
bool eventually(Predicate done) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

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
    // Windows may report the size rounded up to whole pages.
    const std::uint64_t size = first.size();
    EXPECT_TRUE(size == 11841u || (kPagesOnly && size > 11841u && size % 4096 == 0)) << size;
    MappedView a = first.map();
    ASSERT_TRUE(a);
    ASSERT_EQ(a.size(), size);
    EXPECT_EQ(std::vector<unsigned char>(a.data(), a.data() + a.size()), std::vector<unsigned char>(size, 0));

    NamedMapping second = NamedMapping::open(name);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.size(), size);  // an opener gets the existing size
    MappedView b = second.map();
    std::memcpy(a.data() + 1601, "hello", 5);
    EXPECT_EQ(std::memcmp(b.data() + 1601, "hello", 5), 0);

    // A mapped view holds the mapping after its handles are closed.
    first.close();
    second.close();
    std::memcpy(b.data() + 1601, "views", 5);
    EXPECT_EQ(std::memcmp(a.data() + 1601, "views", 5), 0);
#if defined(_WIN32)
    EXPECT_FALSE(NamedMapping::open(name)) << "the name goes with the last handle";
#else
    NamedMapping reopened = NamedMapping::open(name);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(std::memcmp(reopened.map().data() + 1601, "views", 5), 0);
    reopened.close();
#endif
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
    EXPECT_EQ(mapping.wait(0), WaitResult::Failed);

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


// Another program (named_object_holder) opens and creates objects, takes a mutex, and then ends
// at once without closing anything, as a crash or a kill ends it.
TEST(NamedObjects, AProgramThatEndsWithoutClosingReleasesItsHandlesAndAbandonsItsMutex) {
    const std::string eventName = unique("holder-event");
    const std::string mappingName = unique("holder-map");
    const std::string mutexName = unique("holder-mutex");
    NamedEvent ready = NamedEvent::create(eventName, true, false);
    NamedMutex mutex = NamedMutex::create(mutexName);
    ASSERT_TRUE(ready && mutex);

    ASSERT_TRUE(startProcess("\"" LL_NAMED_OBJECT_HOLDER "\" " + eventName + " " + mappingName + " " + mutexName, ""));
    ASSERT_EQ(ready.wait(20000), WaitResult::Signalled);
    {
        NamedMapping mapping = NamedMapping::open(mappingName);
        ASSERT_TRUE(mapping);
        EXPECT_EQ(std::memcmp(mapping.map().data(), "from the holder", 15), 0);
    }
    // Blocked before the holder ends, this wait is handed the mutex when it does.
    const auto start = Clock::now();
    EXPECT_EQ(mutex.wait(20000), WaitResult::Abandoned);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(mutex.release());
    EXPECT_EQ(mutex.wait(0), WaitResult::Signalled);  // told once only
    EXPECT_TRUE(mutex.release());

    // The mapping had no other holder: it goes with the program.
    EXPECT_TRUE(eventually([&] { return !NamedMapping::open(mappingName); }));
    EXPECT_TRUE(NamedEvent::open(eventName));  // still held here
}

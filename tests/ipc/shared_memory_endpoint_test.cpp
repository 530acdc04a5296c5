/*
 * Checks the shared memory endpoint from both sides: its byte layout and names, the framing of a
 * message, the claiming and freeing of slots, and what a write does when readers are slow, dead or
 * too many. Holds in this process and peer processes meet on the same named objects. Where a peer
 * must be at a certain point, the test first reads the line it prints there. Expected slot numbers
 * rely on each test starting with no slot claimed.
 */
#include "ipc/shared_memory_endpoint.h"

#include <gtest/gtest.h>
#include <signal.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/messaging_hub.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "tests/ipc/peer_process.h"

using namespace ipc;
using namespace std::chrono_literals;
using testing_support::PeerProcess;
using testing_support::runPeer;
using Clock = std::chrono::steady_clock;

namespace {

// The login client's endpoint: the peer reaches it as index 2.
const std::string kBase{endpointNames[2]};

// EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void. A failed
// open is therefore recorded, and the caller still gets the object.
std::unique_ptr<SharedMemoryEndpoint> openedEndpoint() {
    auto endpoint = std::make_unique<SharedMemoryEndpoint>(kBase, kEndpointDataSize);
    EXPECT_EQ(endpoint->open(), 1);
    return endpoint;
}

// `count` holds on the endpoint in this process, each with its own slot.
std::vector<std::unique_ptr<SharedMemoryEndpoint>> holds(int count) {
    std::vector<std::unique_ptr<SharedMemoryEndpoint>> all;
    all.push_back(openedEndpoint());
    // The first hold opens the endpoint and the others are copies of it. Destroying an element
    // frees its slot, which lets a test make room by popping one.
    while (static_cast<int>(all.size()) < count) {
        all.push_back(std::make_unique<SharedMemoryEndpoint>());
        all.back()->copyFrom(*all.front());
    }
    return all;
}

}  // namespace

TEST(SharedMemoryEndpoint, FramesOneTextInTheMessageArea) {
    auto writer = openedEndpoint();
    SharedMemoryEndpoint reader;
    reader.copyFrom(*writer);
    EXPECT_EQ(reader.readMessage(), "");  // a fresh endpoint holds no message

    // One byte less than the area, which leaves room for the terminating zero. A text of the full
    // size is refused for lack of it.
    const std::string longest(kEndpointDataSize - 1, 'm');
    struct Case {
        std::string text;
        bool written;
        std::string readBack;
    } cases[] = {
        {std::string(5000, 'L'), true, std::string(5000, 'L')},
        {"abc", true, "abc"},  // the rest of the longer text is zeroed
        {"", true, ""},
        {longest, true, longest},
        {std::string(kEndpointDataSize, 'x'), false, longest},  // refused; the message stays
    };
    // The order of the cases matters, as they share one endpoint: "abc" must replace 5000 letters
    // without leaving a tail, and the refused text must leave the message of the case before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(writer->writeMessage(c.text), c.written);
        EXPECT_EQ(reader.readMessage(), c.readBack);
    }

    // Another program may fill the whole area: a reader then takes all of it.
    unsigned char* area = writer->beginWrite();
    ASSERT_NE(area, nullptr);
    std::fill(area, area + kEndpointDataSize, 'z');
    writer->endWrite();
    EXPECT_EQ(reader.readMessage(), std::string(kEndpointDataSize, 'z'));
}

TEST(SharedMemoryEndpoint, UsesTheGroupsNamesAndLayout) {
    auto first = openedEndpoint();
    SharedMemoryEndpoint second;
    second.copyFrom(*first);
    // The lowest free slot is taken. Event numbers are one higher than slot indexes, so slots 0
    // and 1 go with the events ending in 1 and 2 below.
    EXPECT_EQ(first->claimedSlot(), 0u);
    EXPECT_EQ(second.claimedSlot(), 1u);

    EXPECT_TRUE(platform::NamedMutex::open("Global\\ZkLogin_cwmn"));
    EXPECT_TRUE(platform::NamedEvent::open("Global\\ZkLogin_evrn1"));
    EXPECT_TRUE(platform::NamedEvent::open("Global\\ZkLogin_evrn2"));
    platform::NamedEvent writerEvent = platform::NamedEvent::open("Global\\ZkLogin_evwn");
    ASSERT_TRUE(writerEvent);
    platform::NamedMapping mapping = platform::NamedMapping::open("Global\\ZkLogin_fmn");
    ASSERT_TRUE(mapping);
    // Windows may report the size rounded up to whole pages.
    EXPECT_GE(mapping.size(), 11841u);
    // 11841 is 1 leading byte, 100 slots of 16 bytes and 10240 bytes of message area, which puts
    // the message at offset 1 + 1600 = 1601.
    EXPECT_LT(mapping.size(), 11841u + 4096u);
    platform::MappedView raw = mapping.map();
    ASSERT_TRUE(raw);

    // Slot records: thread id (8 bytes, little-endian), event number (4), reserved (4).
    const unsigned char* slot0 = raw.data() + 1;
    const std::uint32_t tid = platform::currentThreadId();
    // The id fills the low four bytes and the upper four stay zero: 0x1234 is stored as 34 12 00
    // 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(slot0[i], i < 4 ? static_cast<unsigned char>(tid >> (8 * i)) : 0) << i;
    EXPECT_EQ(slot0[8], 1);
    // Offset 25 is the event number of the second slot: the leading byte, one whole record, then 8
    // bytes of thread id.
    EXPECT_EQ(raw.data()[1 + 16 + 8], 2);
    // Marks the leading byte and the reserved bytes of slot 0, so that the checks at the end can
    // tell whether a write or a close touched them.
    raw.data()[0] = 0xAB;
    std::fill(raw.data() + 1 + 12, raw.data() + 1 + 16, 0xCD);

    // Claiming the two slots has not set the event, so the signal seen next comes from the write.
    EXPECT_EQ(writerEvent.wait(0), platform::WaitResult::TimedOut);
    ASSERT_TRUE(first->writeMessage("hi"));
    EXPECT_EQ(writerEvent.wait(0), platform::WaitResult::Signalled);  // set after the write
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data()) + 1601, 3), std::string("hi\0", 3));

    second.close();
    EXPECT_EQ(second.claimedSlot(), std::nullopt);
    EXPECT_EQ(first->slot(1).threadId, 0u);
    EXPECT_EQ(first->slot(1).eventNumber, 0);
    // The event disappears with the hold that used it, since no handle keeps its name alive.
    EXPECT_FALSE(platform::NamedEvent::open("Global\\ZkLogin_evrn2"));
    // The test's own view keeps the memory mapped, so the bytes can still be inspected once both
    // endpoints are closed.
    first->close();
    EXPECT_EQ(raw.data()[0], 0xAB);  // reserved bytes are never written
    EXPECT_EQ(raw.data()[1 + 8], 0);
    for (int i = 12; i < 16; ++i) EXPECT_EQ(raw.data()[1 + i], 0xCD);
}

TEST(SharedMemoryEndpoint, TwoProcessesShareOneEndpointWithASlotEach) {
    auto mine = openedEndpoint();
    PeerProcess holder({"hold", "2"});
    ASSERT_EQ(holder.readLine(), "ready");
    // This process took slot 0, so the peer's claim must be in slot 1.
    const EndpointSlot peerSlot = mine->slot(1);
    EXPECT_EQ(peerSlot.eventNumber, 2);
    EXPECT_NE(peerSlot.threadId, 0u);
    EXPECT_NE(peerSlot.threadId, mine->slot(0).threadId);

    platform::NamedEvent writerEvent = platform::NamedEvent::open("Global\\ZkLogin_evwn");
    // A further process writes while the holder is still attached, so the write has to get past
    // the slots of two other processes.
    EXPECT_EQ(runPeer({"write", "2", "from the peer"}).exitCode, 0);
    EXPECT_EQ(mine->readMessage(), "from the peer");
    EXPECT_EQ(writerEvent.wait(0), platform::WaitResult::Signalled);  // the same writer event

    ASSERT_TRUE(mine->writeMessage("from the test"));
    EXPECT_EQ(runPeer({"read", "2"}).output, "from the test\n");
}

TEST(SharedMemoryEndpoint, ACrashedWriterDoesNotBlockTheNextProcess) {
    auto mine = openedEndpoint();
    PeerProcess writer({"lock", "2"});
    ASSERT_EQ(writer.readLine(), "locked");
    platform::NamedMutex mutex = platform::NamedMutex::open("Global\\ZkLogin_cwmn");
    EXPECT_EQ(mutex.wait(100), platform::WaitResult::TimedOut);  // the peer holds it
    writer.kill();
    const auto start = Clock::now();
    EXPECT_TRUE(mine->writeMessage("after the crash"));
    // The dead owner never releases the mutex. The short bound shows that the next writer takes it
    // over without sitting out a long wait.
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(mine->readMessage(), "after the crash");
}

TEST(SharedMemoryEndpoint, OpenFailsWhenAllSlotsAreClaimed) {
    auto held = holds(100);
    SharedMemoryEndpoint extra(kBase, kEndpointDataSize);
    EXPECT_EQ(extra.open(), -1);
    SharedMemoryEndpoint copy;
    // Where open returns -1, copyFrom raises an EndpointError that carries the same code.
    try {
        copy.copyFrom(*held.front());
        ADD_FAILURE() << "copyFrom did not raise";
    } catch (const EndpointError& e) {
        EXPECT_EQ(e.code(), -1);
    }
    EXPECT_EQ(copy.claimedSlot(), std::nullopt);
    EXPECT_EQ(copy.readMessage(), "");

    held.pop_back();  // frees the last slot
    // The object whose copy failed is still usable: a second attempt claims the slot just freed,
    // index 99, the last of 0 to 99.
    copy.copyFrom(*held.front());
    EXPECT_EQ(copy.claimedSlot(), 99u);
}

TEST(SharedMemoryEndpoint, WritesNeedTheReadersInOneWaitOf64) {
    // A write waits for all readers in a single wait, which takes 64 at most. With 65 holds it is
    // refused before the message area changes.
    for (const auto& [readers, written] : {std::pair{64, true}, std::pair{65, false}}) {
        SCOPED_TRACE(readers);
        auto held = holds(readers);  // the writer's own copy is one of the readers
        EXPECT_EQ(held.front()->writeMessage("hello"), written);
        // The holds of the first round are gone by the second, and the endpoint's content with
        // them. That is why the refused case reads empty and not the earlier "hello".
        EXPECT_EQ(held.back()->readMessage(), written ? "hello" : "");
    }
}

TEST(SharedMemoryEndpoint, SlotOfACrashedHolderIsFreedByTheNextWrite) {
    auto mine = openedEndpoint();
    ASSERT_TRUE(mine->writeMessage("before"));
    // The crash skips the cleanup that would release the slot, so the claim outlives its process.
    PeerProcess holder({"hold", "2", "--crash-after", "100"});
    ASSERT_EQ(holder.readLine(), "ready");
    #if defined(_WIN32)
    EXPECT_EQ(holder.wait(), 3);  // the C runtime's abort()
#else
    EXPECT_EQ(holder.wait(), 128 + SIGABRT);
#endif
    EXPECT_EQ(mine->slot(1).eventNumber, 2);  // left claimed by the crash
    EXPECT_EQ(mine->readMessage(), "before");

    EXPECT_TRUE(mine->writeMessage("after"));
    // The next write clears both the event number and the thread id of the dead holder's slot.
    EXPECT_EQ(mine->slot(1).eventNumber, 0);
    EXPECT_EQ(mine->slot(1).threadId, 0u);
    EXPECT_EQ(mine->readMessage(), "after");
}

TEST(SharedMemoryEndpoint, WriterWaitsForAReaderInTheMiddleOfItsCopy) {
    auto mine = openedEndpoint();
    ASSERT_TRUE(mine->writeMessage("first"));
    PeerProcess reader({"read-slowly", "2", "400"});
    ASSERT_EQ(reader.readLine(), "reading");
    const auto start = Clock::now();
    EXPECT_TRUE(mine->writeMessage("second"));
    // The peer pauses for 400 ms, but part of that passes before the clock is read here, hence the
    // lower bound of 250 ms.
    EXPECT_GE(Clock::now() - start, 250ms);
    EXPECT_EQ(reader.readLine(), "first");  // its copy was not overwritten under it
    EXPECT_EQ(reader.wait(), 0);
}

TEST(SharedMemoryEndpoint, ReaderKilledInTheMiddleOfACopyHoldsAWriterBackOnlyForTheLimit) {
    auto mine = openedEndpoint();
    ASSERT_TRUE(mine->writeMessage("first"));
    // The pause is far longer than the writer's limit, so the reader cannot finish its copy during
    // the test.
    PeerProcess reader({"read-slowly", "2", "30000"});
    ASSERT_EQ(reader.readLine(), "reading");
    // The kill needs its own thread because the write below blocks this one. After 300 ms it is
    // meant to land in the middle of that wait.
    std::thread killer([&] {
        std::this_thread::sleep_for(300ms);
        reader.kill();
    });
    const auto start = Clock::now();
    // A reader that dies during its copy never reports the end of it, so the writer waits out the
    // full limit and gives up with the old message intact.
    EXPECT_FALSE(mine->writeMessage("second"));  // abandoned
    const auto waited = Clock::now() - start;
    killer.join();
    EXPECT_GE(waited, std::chrono::milliseconds(kReaderWaitLimitMs) - 50ms);
    EXPECT_LT(waited, std::chrono::milliseconds(kReaderWaitLimitMs) + 1s);
    EXPECT_EQ(mine->readMessage(), "first");

    // The dead reader's slot is stale now: the next write goes through at once.
    const auto again = Clock::now();
    EXPECT_TRUE(mine->writeMessage("third"));
    EXPECT_LT(Clock::now() - again, 500ms);
    EXPECT_EQ(mine->readMessage(), "third");
}

TEST(SharedMemoryEndpoint, RefusesAMappingTooSmallForTheLayout) {
    // The mapping is created first under the endpoint's name, so open finds this one. Even rounded
    // up to a 4096-byte page it is smaller than the 11841 bytes of the layout.
    platform::NamedMapping squatter = platform::NamedMapping::create("Global\\ZkGame_fmn", 100);
    ASSERT_TRUE(squatter);
    SharedMemoryEndpoint endpoint(endpointNames[4], kEndpointDataSize);
    EXPECT_EQ(endpoint.open(), -1);
    EXPECT_EQ(endpoint.readMessage(), "");
}

#if !defined(_WIN32)
TEST(SharedMemoryEndpoint, ATableThatOthersCouldOpenIsNotUsed) {
    // Someone placed the table's file first, readable by others: nothing may go through it.
    const std::string suffix = "planted-" + std::to_string(platform::currentProcessId());
    // The suffix passed in LL_NAMED_OBJECTS gives the peers a table of their own, apart from the
    // one this process uses.
    const std::string path = "/dev/shm/ll-named-objects-" + std::to_string(::geteuid()) + "-" + suffix;
    // O_EXCL makes sure that the test itself creates the file. The mode is set again afterwards
    // because the umask may have removed the read bits for others.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0644);
    ::close(fd);
    const std::vector<std::string> environment{"LL_NAMED_OBJECTS=" + suffix};
    EXPECT_EQ(runPeer({"write", "2", "text"}, environment).exitCode, 1);
    // The peer prints the message and a line end, so a lone newline means that it read an empty
    // text.
    EXPECT_EQ(runPeer({"read", "2"}, environment).output, "\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);  // left as it was found
    ::unlink(path.c_str());
}
#endif

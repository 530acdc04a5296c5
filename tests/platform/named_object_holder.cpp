// A program for the named-object tests: opens the event named by its first argument, creates the
// mapping named by its second and writes "from the holder" into it, takes the mutex named by its
// third, sets the event, and after a moment ends at once, closing nothing (as a crash would).
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/named_objects.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    platform::NamedEvent event = platform::NamedEvent::open(argv[1]);
    platform::NamedMapping mapping = platform::NamedMapping::create(argv[2], 64);
    platform::MappedView view = mapping.map();
    platform::NamedMutex mutex = platform::NamedMutex::open(argv[3]);
    if (!event || !view || !mutex || mutex.wait(0) != platform::WaitResult::Signalled) return 1;
    std::memcpy(view.data(), "from the holder", 15);
    event.set();
    // Long enough for the test to be waiting for the mutex already.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::exitProcessImmediately(3);
}

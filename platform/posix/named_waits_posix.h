#pragma once
// Waits on named mutexes and events: for one object or for several at the same moment, acquiring
// them all at once. Ended holders signal nobody, so a waiter looks for them itself while it waits.
// Any thread.

#include <cstddef>
#include <cstdint>

#include "platform/named_objects.h"
#include "platform/posix/named_liveness_posix.h"
#include "platform/posix/named_table_posix.h"

namespace platform::named_detail {

// Whether thread `tid` of this process owns the mutex entry. Under the table lock.
bool isOwner(const ObjectEntry& e, const ProcessIdentity& me, std::int32_t tid);

// Waits until every one of the handles is signalled and acquires them all: the calling thread
// owns the mutexes, and automatic-reset events are reset. At most kMaxWaitObjects handles, no
// duplicates, mutexes and events only; else Failed. Takes the table lock itself: call it without.
WaitResult waitHandles(const std::uint64_t* handles, std::size_t count, std::uint32_t timeoutMs);

}  // namespace platform::named_detail

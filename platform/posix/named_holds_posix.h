#pragma once
// The holds of this process on named objects: one holder entry per object and process, counting
// the handles and views that the process has of it. An object lives while it has a holder.
//
// Functions that take a Table& need the table lock held, on any thread; closeHandle() takes it
// itself.

#include <cstdint>

#include "platform/posix/named_liveness_posix.h"
#include "platform/posix/named_table_posix.h"

namespace platform::named_detail {

// This process's holder entry for the object at `index` of that generation; null when it holds
// none.
HolderEntry* findHolder(Table& t, std::uint32_t index, std::uint64_t generation, const ProcessIdentity& me);

// Counts one more handle or view of this process on the object at `index`. False when no holder
// entry is free or the count is at its end.
bool addHold(Table& t, std::uint32_t index, const ProcessIdentity& me);

// Counts one handle or view less; the holder entry, and the object with its last holder, go at 0.
// A stale handle, or one that another process holds, is passed over.
void releaseHold(Table& t, std::uint64_t handle, const ProcessIdentity& me);

// Gives up a hold and tells the waiters. Without the table lock; 0 does nothing.
void closeHandle(std::uint64_t handle);

}  // namespace platform::named_detail

#pragma once
// Liveness of the named objects' holders: every process that uses the table has a process entry
// whose robust mutex, its mark, a thread of its own (the initial thread, or a keeper) holds for the
// life of the process. When the process ends, however it ends, the kernel marks that mutex's owner
// dead, and a trylock says so: proof of the end that needs no file descriptor and cannot be fooled
// by a reused process id. Ended processes are reaped only where it matters: when an object that
// this process does not hold is opened or created (a dead holder may keep it alive), when a
// creation finds the table full, when a wait is held up by a mutex owner or times out, and when
// the table lock itself was left by a dead owner.
//
// Functions that take a Table& need the table lock held, except self(), which takes it itself.
// Any thread.

#include <cstdint>

#include "platform/posix/named_table_posix.h"

namespace platform::named_detail {

// This process's entry in the table.
struct ProcessIdentity {
    std::int32_t pid = 0;
    std::uint32_t process = 0;
    std::uint64_t generation = 0;  // 0: none
};

// The calling thread's id; every wait and release asks for it, and it is kept per thread.
std::int32_t selfTid();

// Proof that a thread has ended: the kernel knows no such thread in that process. No lock.
bool threadGone(std::int32_t pid, std::int32_t tid);

// True only with proof that the process of an entry has ended.
bool processGone(Table& t, std::uint32_t process, std::uint64_t generation);

// Releases everything an ended process held: its holds, and its mutexes, which go to the next
// waiter as abandoned. Its entry is free afterwards.
void reapProcess(Table& t, std::uint32_t process);

// Reaps every process that has ended, except `me`'s. True when anything changed.
bool reap(Table& t, const ProcessIdentity& me);

// Frees a mutex whose owner ended, marked as abandoned for the next owner.
void abandon(ObjectEntry& e);

// This process's identity; taken on first use, and again in a child after fork. Without the
// table lock held (claiming an entry takes it). None (generation 0) when no entry can be had.
ProcessIdentity self(Table& t);

}  // namespace platform::named_detail

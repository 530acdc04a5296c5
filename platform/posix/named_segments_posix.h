#pragma once
// The data segments of named mappings: one shared-memory file per mapping, named after the table
// and the mapping's entry (its index and generation), and this process's views of them.
//
// No table lock is needed for these calls; a view is only taken while this process holds the
// mapping, which keeps its segment from being removed. Any thread.

#include <cstdint>

namespace platform::named_detail {

// Makes a segment of `size` zero bytes, private to this user. False when it cannot be made.
bool createSegment(std::uint32_t index, std::uint64_t generation, std::uint64_t size);

// Removes a segment's name; views already taken keep its memory.
void removeSegment(std::uint32_t index, std::uint64_t generation);

// A read-write view of a whole segment of `size` bytes, or null when it cannot be mapped.
unsigned char* mapSegment(std::uint32_t index, std::uint64_t generation, std::uint64_t size);

// Ends a view that mapSegment gave.
void unmapSegment(unsigned char* data, std::uint64_t size);

// Lets go of the views kept after their use, for a table that goes away.
void forgetSegments();

}  // namespace platform::named_detail

#pragma once
// Creating and opening named objects by name: a handle with this process's hold on the object.
// Takes the table lock itself: call it without. Any thread.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/posix/named_table_posix.h"

namespace platform::named_detail {

struct CreateRequest {
    Kind kind;
    bool create;  // false: open an existing object only
    bool manualReset = false;
    bool signalled = false;
    std::uint64_t size = 0;
};

// The handle of the object of that name, held by this process: found, or made when `create`
// asks for it. 0 when there is none to open, another kind has the name, or the table is full.
std::uint64_t createOrOpen(std::string_view name, const CreateRequest& request);

// Called, when set, in the middle of a creation (under the table lock): tests end the process there.
extern std::atomic<void (*)()> creationStepHook;

}  // namespace platform::named_detail

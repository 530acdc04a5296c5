// What both forms of the watched child share: moving one. Assignment ends the child it had
// through the destructor, where each platform ends one.

#include "platform/child_process.h"

#include <utility>

namespace platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      process_(std::exchange(other.process_, -1)),
      output_(std::exchange(other.output_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess old(std::move(*this));
        id_ = std::exchange(other.id_, 0);
        process_ = std::exchange(other.process_, -1);
        output_ = std::exchange(other.output_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

}  // namespace platform

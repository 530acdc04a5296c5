// What both forms of the timer queue share: moving one. Assignment deletes the queue it had
// through the destructor, where each platform deletes one.

#include "platform/timer.h"

#include <utility>

namespace platform {

TimerQueue::TimerQueue(TimerQueue&& other) noexcept
    : id_(std::exchange(other.id_, 0)), error_(other.error_) {}

TimerQueue& TimerQueue::operator=(TimerQueue&& other) noexcept {
    if (this != &other) {
        TimerQueue old(std::move(*this));
        id_ = std::exchange(other.id_, 0);
        error_ = other.error_;
    }
    return *this;
}

}  // namespace platform

// What both forms of the named objects share: a handle or a view moves to its new owner, and
// destruction closes or unmaps it.

#include "platform/named_objects.h"

#include <utility>

namespace platform {

NamedObject::~NamedObject() { close(); }

NamedObject::NamedObject(NamedObject&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}

NamedObject& NamedObject::operator=(NamedObject&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
}

MappedView::~MappedView() { unmap(); }

MappedView::MappedView(MappedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      hold_(std::exchange(other.hold_, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
    if (this != &other) {
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        hold_ = std::exchange(other.hold_, 0);
    }
    return *this;
}

}  // namespace platform

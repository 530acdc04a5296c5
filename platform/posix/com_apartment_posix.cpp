#include "platform/com_apartment.h"

namespace platform {

// No COM here: the shell links it serves are plain files.
ComApartment::ComApartment() : joined_(true) {}

ComApartment::~ComApartment() = default;

}  // namespace platform

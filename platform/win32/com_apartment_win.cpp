#include <windows.h>
#include <objbase.h>

#include "platform/com_apartment.h"

namespace platform {

// S_FALSE (the thread had joined already) counts as joined too: every successful CoInitialize
// needs its own CoUninitialize.
ComApartment::ComApartment() : joined_(SUCCEEDED(::CoInitialize(nullptr))) {}

ComApartment::~ComApartment() {
    if (joined_) ::CoUninitialize();
}

}  // namespace platform

// What both forms of the loaded library share: moving one, and unloading it at its end through
// each platform's reset().

#include "platform/library_loader.h"

#include <utility>

namespace platform {

LoadedLibrary::~LoadedLibrary() { reset(); }

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

}  // namespace platform

#pragma once
// Resources embedded in the program at build time (skin, images, icon), found by type and number.
//
// The bytes are linked into the executable by the CMake function ll_embed_resources
// (cmake/embed_resources.cmake); each embedded file registers itself before main() runs. The
// bytes live as long as the process and are never written. All functions are safe from any
// thread once main() has started.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace ui {

struct ResourceId {
    std::string_view type;  // e.g. "XML", "PNG", "GIF", "ICON"; compared exactly
    int number = 0;
};

// The bytes of the resource; an empty span when there is no resource of that type and number.
std::span<const std::byte> findResource(std::string_view type, int number);

// Numbers of all resources of the type, ascending.
std::vector<int> resourceNumbers(std::string_view type);

// Used by the generated sources only: adds one resource. Later registrations of the same type
// and number replace earlier ones. The bytes must outlive the process (the type is copied).
void registerResource(std::string_view type, int number, std::span<const std::byte> bytes);

}  // namespace ui

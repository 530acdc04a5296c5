#pragma once
// Resources embedded in the program at build time (skin, images, icon), found by type and number.
//
// The CMake function ll_embed_resources (cmake/embed_resources.cmake) gives them to an executable
// or shared library:
// - POSIX: their bytes are linked in, and each embedded file registers itself before main() runs.
// - Windows: they are the Win32 resources of the module this code is linked into (the executable
//   ll_embed_resources gave them to; the handle given to CPaintManagerUI::SetInstance is the same
//   module there and is not consulted, so no lookup depends on the order of start-up), read with
//   FindResourceW, LoadResource, LockResource and SizeofResource. A type names a resource type of
//   that string; "ICON" is the icon group (RT_GROUP_ICON), whose bytes are the group's directory,
//   not an image: the system loads the icon itself (platform/ui/win32/resources_win.h). A type
//   written "#" and a decimal number is the system's numbered type, as FindResourceW reads it:
//   ("#24", 1) is the executable manifest. The system compares type names without letter case;
//   here they are compared exactly: a type other than upper-case letters, digits and _ finds
//   nothing (ll_embed_resources makes only those).
//
// The bytes live as long as the process and are never written. All functions are safe from any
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

// Numbers of all resources of the type, ascending; on Windows, for "ICON", those of the icon
// groups (not of the images inside them).
std::vector<int> resourceNumbers(std::string_view type);

// Adds one resource: on POSIX what the generated sources do for every embedded file; on both
// platforms how tests make resources at run time (on Windows they come before the module's own
// resources of that type and number). Later registrations of the same type and number replace
// earlier ones. The bytes must outlive the process (the type is copied).
void registerResource(std::string_view type, int number, std::span<const std::byte> bytes);

}  // namespace ui

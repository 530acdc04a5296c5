#pragma once
// The resources registered at run time (registerResource): all of them on POSIX; on Windows those
// that tests make, which come before the module's own. Internal to the toolkit; any thread.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace ui {

std::span<const std::byte> findRegisteredResource(std::string_view type, int number);
std::vector<int> registeredResourceNumbers(std::string_view type);  // ascending

}  // namespace ui

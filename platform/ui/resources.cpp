#include "platform/ui/resources.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/ui/resource_registry.h"

namespace ui {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, int>, std::span<const std::byte>, std::less<>> entries;
};

// Never destroyed: registrations run before main() and lookups may run while the process exits.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

}  // namespace

void registerResource(std::string_view type, int number, std::span<const std::byte> bytes) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries[{std::string(type), number}] = bytes;
}

std::span<const std::byte> findRegisteredResource(std::string_view type, int number) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(std::pair<std::string, int>(std::string(type), number));
    if (it == r.entries.end()) return {};
    return it->second;
}

std::vector<int> registeredResourceNumbers(std::string_view type) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<int> numbers;
    for (const auto& [key, bytes] : r.entries) {
        if (key.first == type) numbers.push_back(key.second);
    }
    return numbers;  // the map keeps them ascending within a type
}

#if !defined(_WIN32)
std::span<const std::byte> findResource(std::string_view type, int number) { return findRegisteredResource(type, number); }

std::vector<int> resourceNumbers(std::string_view type) { return registeredResourceNumbers(type); }
#endif

}  // namespace ui

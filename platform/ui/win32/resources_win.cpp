#include <windows.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/resource_registry.h"
#include "platform/ui/resources.h"
#include "platform/ui/win32/resources_win.h"

namespace ui {
namespace {

// A type as the Win32 calls take it: a system type's number, or a name.
struct Win32Type {
    LPCWSTR number = nullptr;
    std::wstring name;
    LPCWSTR get() const { return number != nullptr ? number : name.c_str(); }
};

// "ICON" is the icon group, "#n" the system's type n, else a name, which the system compares
// without letter case: only upper-case names are taken, so none finds another spelling of itself.
// None for anything else.
std::optional<Win32Type> win32Type(std::string_view type) {
    if (type == "ICON") return Win32Type{RT_GROUP_ICON, {}};
    if (type.size() >= 2 && type.size() <= 6 && type[0] == '#' && type[1] != '0') {
        unsigned value = 0;
        for (char c : type.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 0xFFFF) return std::nullopt;
        return Win32Type{MAKEINTRESOURCEW(value), {}};
    }
    if (type.empty()) return std::nullopt;
    for (char c : type) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    }
    return Win32Type{nullptr, std::wstring(type.begin(), type.end())};
}

// Our resources are numbered; a named one (none are made) is not listed.
BOOL CALLBACK collectNumber(HMODULE, LPCWSTR, LPWSTR resource, LONG_PTR numbers) {
    if (IS_INTRESOURCE(resource)) {
        reinterpret_cast<std::vector<int>*>(numbers)->push_back(static_cast<int>(reinterpret_cast<ULONG_PTR>(resource)));
    }
    return TRUE;
}

}  // namespace

void* resourceModule() {
    static const HMODULE module = [] {
        HMODULE self = nullptr;
        // The module holding this function; resources and this code are linked into one.
        if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCWSTR>(&resourceModule), &self)) {
            self = ::GetModuleHandleW(nullptr);
        }
        return self;
    }();
    return module;
}

std::span<const std::byte> findResource(std::string_view type, int number) {
    if (const auto registered = findRegisteredResource(type, number); !registered.empty()) return registered;
    const std::optional<Win32Type> win32 = win32Type(type);
    if (!win32 || number < 1 || number > 0xFFFF) return {};
    const auto module = static_cast<HMODULE>(resourceModule());
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(number), win32->get());
    if (found == nullptr) return {};
    const DWORD size = ::SizeofResource(module, found);
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (bytes == nullptr || size == 0) return {};
    return {static_cast<const std::byte*>(bytes), size};
}

std::vector<int> resourceNumbers(std::string_view type) {
    std::vector<int> numbers = registeredResourceNumbers(type);
    const std::optional<Win32Type> win32 = win32Type(type);
    if (!win32) return numbers;
    // A type the module does not hold fails with ERROR_RESOURCE_TYPE_NOT_FOUND: no numbers.
    ::EnumResourceNamesW(static_cast<HMODULE>(resourceModule()), win32->get(), collectNumber,
                         reinterpret_cast<LONG_PTR>(&numbers));
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

}  // namespace ui

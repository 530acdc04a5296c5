#include <windows.h>

#include <string>
#include <utility>

#include "platform/library_loader.h"
#include "platform/module.h"
#include "platform/win32/wide_text_win.h"

namespace platform {

std::string sharedLibraryFileName(std::string_view baseName) { return std::string(baseName) + ".dll"; }

void* LoadedLibrary::symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void LoadedLibrary::reset() {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

LoadedLibrary loadLibrary(std::string_view fileName) {
    LoadedLibrary library;
    // A bare name only: anything with a separator would bypass the search order below.
    if (fileName.empty() || fileName.find_first_of("/\\") != std::string_view::npos) return library;
    const std::optional<std::wstring> name = win32::toWide(fileName);
    if (!name) return library;
    // The program's own folder first, then the system's folders; never the current folder or
    // PATH, where anyone might have put a library of that name.
    const std::optional<std::wstring> self = win32::toWide(moduleFileName());
    if (self) {
        if (const std::size_t cut = self->find_last_of(L'\\'); cut != std::wstring::npos) {
            const std::wstring beside = self->substr(0, cut + 1) + *name;
            if (::GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) {
                library.handle_ = ::LoadLibraryExW(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            }
        }
    }
    if (library.handle_ == nullptr) {
        library.handle_ = ::LoadLibraryExW(name->c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
    return library;
}

}  // namespace platform

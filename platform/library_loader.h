#pragma once
// Run-time loading of shared libraries and lookup of their entry points.

#include <string>
#include <string_view>

namespace platform {

// The platform's file name for a library with the given base name: "lib<name>.so" on POSIX,
// "<name>.dll" on Windows.
std::string sharedLibraryFileName(std::string_view baseName);

// One loaded library; unloads it when it goes away. Move-only. A default-constructed object
// holds nothing. Not synchronised: share it only after loading is done.
class LoadedLibrary {
public:
    LoadedLibrary() = default;
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    LoadedLibrary(LoadedLibrary&& other) noexcept;
    LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;

    bool isLoaded() const { return handle_ != nullptr; }

    // Address of the exported symbol `name`, or null when it is missing or nothing is loaded.
    void* symbol(const char* name) const;

    // Unloads the library (if any); entry points taken from it must not be called afterwards.
    void reset();

private:
    friend LoadedLibrary loadLibrary(std::string_view fileName);
    void* handle_ = nullptr;
};

// Loads the library `fileName` (a bare file name): the program's own folder is searched first,
// then the system's normal library search. An empty object when it cannot be loaded.
LoadedLibrary loadLibrary(std::string_view fileName);

}  // namespace platform

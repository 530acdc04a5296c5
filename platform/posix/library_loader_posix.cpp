#include <dlfcn.h>

#include <string>
#include <utility>

#include "platform/library_loader.h"
#include "platform/module.h"

namespace platform {

std::string sharedLibraryFileName(std::string_view baseName) {
    return "lib" + std::string(baseName) + ".so";
}

void* LoadedLibrary::symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    return ::dlsym(handle_, name);
}

void LoadedLibrary::reset() {
    if (handle_ != nullptr) ::dlclose(std::exchange(handle_, nullptr));
}

LoadedLibrary loadLibrary(std::string_view fileName) {
    LoadedLibrary library;
    // A bare name only: anything with a separator would bypass the search order below.
    if (fileName.empty() || fileName.find_first_of("/\\") != std::string_view::npos) {
        return library;
    }
    const std::string name(fileName);
    // dlopen alone would consult LD_LIBRARY_PATH before the executable's $ORIGIN run path, so
    // the program's own folder is tried explicitly first.
    const std::string self = moduleFileName();
    if (const auto slash = self.rfind('/'); slash != std::string::npos) {
        const std::string beside = self.substr(0, slash + 1) + name;
        library.handle_ = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (library.handle_ == nullptr) library.handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    return library;
}

}  // namespace platform

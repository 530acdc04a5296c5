#include "transfer/md5_library.h"

#include <utility>

#include "platform/hex.h"

namespace {

const char kMd5LibraryBaseName[] = "cryptdll";

}  // namespace

Md5Library& md5Library() {
    // Never destroyed: a digest may still be asked for while the process ends.
    static Md5Library* const library = new Md5Library();
    return *library;
}

bool loadMd5Library() {
    return loadMd5Library(md5Library(), platform::sharedLibraryFileName(kMd5LibraryBaseName));
}

bool loadMd5Library(Md5Library& library, std::string_view fileName) {
    // A loaded holder keeps its library even when another file name is given.
    if (library.isLoaded()) return true;
    platform::LoadedLibrary module = platform::loadLibrary(fileName);
    if (!module.isLoaded()) return false;
    auto* init = reinterpret_cast<Md5InitFunction>(module.symbol("MD5Init"));
    auto* update = reinterpret_cast<Md5UpdateFunction>(module.symbol("MD5Update"));
    auto* final = reinterpret_cast<Md5FinalFunction>(module.symbol("MD5Final"));
    if (init == nullptr || update == nullptr || final == nullptr) return false;  // unloads
    // Set only after all three lookups succeeded, because isLoaded() tests md5Init alone and has
    // to stand for the whole set.
    library.module = std::move(module);
    library.md5Init = init;
    library.md5Update = update;
    library.md5Final = final;
    return true;
}

std::string md5DigestText(const Md5Context& context) {
    return platform::encodeHex({context.digest(), Md5Context::digestSize});
}

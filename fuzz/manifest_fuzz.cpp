// The manifest reader on arbitrary bytes, under ASan and UBSan: parsing and filling the record
// must neither crash nor break the record's promises.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "manifest/module_manifest.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader's parse-error lines would drown the fuzzer's own output.
    std::FILE* ignored = std::freopen("/dev/null", "w", stdout);
    (void)ignored;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ModuleManifest manifest;
    manifest.loadText(std::string_view(reinterpret_cast<const char*>(data), size));

    // The record's promises: a package URL is empty or ends in "/", nothing is summed yet.
    if (!manifest.packageUrl.empty() && manifest.packageUrl.back() != '/') __builtin_trap();
    if (manifest.totalSize != 0) __builtin_trap();
    return 0;
}

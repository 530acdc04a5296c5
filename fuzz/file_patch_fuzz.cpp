// Applying a patch and unpacking a packed copy from arbitrary bytes, under ASan and UBSan:
// whatever the frames say, nothing may crash, no more than the length may come out, and memory
// stays within the bounds (libFuzzer's -rss_limit_mb catches more). The first byte picks the
// form and the next three the length (little-endian); the rest is the patch or copy.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "transfer/file_patch.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch;

// The old file every patch is applied to: 64 KiB, the same as the seed corpus's patches were made from.
std::string oldBytes() {
    std::string bytes(64 * 1024, '\0');
    std::uint32_t state = 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

void write(const fs::path& path, const void* data, std::size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) __builtin_trap();
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::random_device random;
    scratch = fs::temp_directory_path() / ("ll-file-patch-fuzz-" + std::to_string(random()));
    fs::create_directories(scratch);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    });
    const std::string old = oldBytes();
    write(scratch / "old", old.data(), old.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const bool patch = (data[0] & 1) == 0;
    const std::int64_t length = data[1] | (data[2] << 8) | (data[3] << 16);  // below 16 MiB
    write(scratch / "form", data + 4, size - 4);
    std::int64_t out = 0;
    const ByteSink sink = [&out, length](const char*, std::size_t n) {
        out += static_cast<std::int64_t>(n);
        if (out > length) __builtin_trap();  // past the length: the bound failed
        return true;
    };
    const RebuildResult result = patch ? applyPatch((scratch / "old").string(), (scratch / "form").string(), length, sink)
                                       : unpackCopy((scratch / "form").string(), length, sink);
    if (result == RebuildResult::Done && out != length) __builtin_trap();
    return 0;
}

// Unpacking a package from arbitrary bytes, under ASan and UBSan: whatever the archive holds,
// nothing may crash, nothing may be written outside the game folder, and no temporary file may
// stay behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/debug_output.h"
#include "transfer/md5_library.h"
#include "update/package_install.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch;

// What the fuzzed archive is checked against: two small files, one in a subfolder (the seed
// corpus holds the archive that matches).
const std::unordered_map<std::string, ContentFile>& content() {
    static const std::unordered_map<std::string, ContentFile> files = {
        {"a.txt", ContentFile{5, "5d41402abc4b2a76b9719d911017c592", 0, "a.txt"}},   // "hello"
        {"d/b.txt", ContentFile{5, "7d793037a0760186574b0282f2f435e7", 0, "d/b.txt"}},  // "world"
    };
    return files;
}

void trapUnless(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!loadMd5Library()) __builtin_trap();
    std::random_device random;
    scratch = fs::temp_directory_path() / ("ll-package-fuzz-" + std::to_string(random()));
    fs::create_directories(scratch);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    });
    platform::setDebugOutputHook([](std::string_view) {});  // one line per refused archive
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path game = scratch / "game";
    const fs::path archive = scratch / "package.zip";
    fs::remove_all(game);
    fs::create_directories(game);
    {
        std::FILE* out = std::fopen(archive.c_str(), "wb");
        if (out == nullptr) __builtin_trap();
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    const bool installed = installPackage(game.string() + "/", archive.string(), content());

    // Only the game folder and the archive, and in the game folder only listed files.
    for (const auto& item : fs::directory_iterator(scratch)) {
        trapUnless(item.path() == game || item.path() == archive);
    }
    std::size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(game)) {
        if (item.is_directory()) continue;
        const std::string relative = fs::relative(item.path(), game).string();
        trapUnless(!item.is_symlink() && content().count(relative) == 1);
        ++files;
    }
    trapUnless(installed ? files == 2 : files == 0);
    return 0;
}

// diff_bench: how long the manifest comparison takes against plain md5sum over the same files.
//
// Generates a game folder (by default 2,000 files, 1 GiB in all, sizes from 1 KiB to 64 MiB) in a
// temporary folder, and a manifest of it in which a tenth of the files differ (half by digest,
// half by length). Then, in turns, times ModuleManifest::genDiff and `md5sum` over the same
// files, and prints both times, their ratio (best against best) and the comparison's peak
// resident memory. The folder is deleted at the end unless --keep is given.
//
//   diff_bench [--files N] [--total-mib M] [--min-kib K] [--max-mib X] [--rounds R]
//              [--folder PATH] [--keep]
//
// Linux only: it reads /proc/self/status and runs md5sum through the shell.

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "manifest/module_manifest.h"
#include "platform/debug_output.h"
#include "transfer/md5_library.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    std::size_t files = 2000;
    std::uint64_t totalBytes = std::uint64_t{1} << 30;
    std::uint64_t minBytes = 1024;
    std::uint64_t maxBytes = std::uint64_t{64} << 20;
    int rounds = 3;
    std::string folder;
    bool keep = false;
};

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "diff_bench: %s\nusage: diff_bench [--files N] [--total-mib M] [--min-kib K] "
                 "[--max-mib X] [--rounds R] [--folder PATH] [--keep]\n",
                 message);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&]() -> std::uint64_t {
            if (i + 1 >= argc) usage("missing value");
            char* end = nullptr;
            const unsigned long long v = std::strtoull(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || v == 0) usage("bad number");
            return v;
        };
        if (arg == "--files") o.files = number();
        else if (arg == "--total-mib") o.totalBytes = number() << 20;
        else if (arg == "--min-kib") o.minBytes = number() << 10;
        else if (arg == "--max-mib") o.maxBytes = number() << 20;
        else if (arg == "--rounds") o.rounds = static_cast<int>(number());
        else if (arg == "--folder" && i + 1 < argc) o.folder = argv[++i];
        else if (arg == "--keep") o.keep = true;
        else usage(("unknown argument " + arg).c_str());
    }
    if (o.files < 2 || o.minBytes > o.maxBytes || o.totalBytes < o.files * o.minBytes ||
        o.totalBytes > o.files * o.maxBytes) {
        usage("the sizes cannot add up: need files*min <= total <= files*max");
    }
    return o;
}

// File sizes from min to max (both present), skewed towards small files as game folders are,
// adding up to the total exactly: size(i) = min * (max/min)^(u^k) with u evenly spaced in [0, 1],
// k found by bisection, the remainder spread over the files that still have room.
std::vector<std::uint64_t> fileSizes(const Options& o) {
    const std::size_t n = o.files;
    const double ratio = static_cast<double>(o.maxBytes) / static_cast<double>(o.minBytes);
    auto sizesFor = [&](double k) {
        std::vector<std::uint64_t> sizes(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double u = static_cast<double>(i) / static_cast<double>(n - 1);
            const double s = static_cast<double>(o.minBytes) * std::pow(ratio, std::pow(u, k));
            sizes[i] = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(s), o.minBytes, o.maxBytes);
        }
        return sizes;
    };
    auto sum = [](const std::vector<std::uint64_t>& v) {
        std::uint64_t s = 0;
        for (auto x : v) s += x;
        return s;
    };
    double lo = 0.01, hi = 1000.0;  // the sum falls as k grows
    for (int step = 0; step < 200; ++step) {
        const double mid = std::sqrt(lo * hi);
        (sum(sizesFor(mid)) > o.totalBytes ? lo : hi) = mid;
    }
    std::vector<std::uint64_t> sizes = sizesFor(hi);  // sum <= total
    std::uint64_t missing = o.totalBytes - std::min(o.totalBytes, sum(sizes));
    for (std::size_t i = n - 1; missing > 0 && i-- > 1;) {  // keep the smallest and the largest
        const std::uint64_t room = o.maxBytes - sizes[i];
        const std::uint64_t add = std::min(room, missing);
        sizes[i] += add;
        missing -= add;
    }
    return sizes;
}

struct GeneratedFile {
    std::string path;  // relative to the game folder
    std::uint64_t size = 0;
    std::string md5;
};

std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Writes pseudo-random content and returns its MD5, computed while writing.
std::string writeFile(const std::string& path, std::uint64_t size, std::uint64_t seed,
                      std::vector<std::uint64_t>& buffer) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size() * 8));
        for (std::size_t w = 0; w < (n + 7) / 8; ++w) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            buffer[w] = x;
        }
        if (std::fwrite(buffer.data(), 1, n, file) != n) {
            std::perror(path.c_str());
            std::exit(1);
        }
        EVP_DigestUpdate(md5.get(), buffer.data(), n);
        left -= n;
    }
    if (std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md5.get(), digest, &length);
    return hex(digest, length);
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when missing.
std::uint64_t statusKib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
    }
    return 0;
}

// Lets VmHWM restart from the current resident size, so it shows the peak of what follows.
bool resetPeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);

    fs::path root = o.folder;
    if (root.empty()) {
        std::random_device random;
        root = fs::temp_directory_path() / ("ll-diff-bench-" + std::to_string(random()));
    }
    std::error_code error;
    if (!fs::create_directories(root, error)) {
        std::fprintf(stderr, "diff_bench: cannot create the fresh folder %s\n", root.c_str());
        return 1;
    }
    // The game folder follows XDG_DATA_HOME on POSIX.
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    const fs::path game = root / "data" / "QVTR";
    fs::create_directories(game);

    if (!loadMd5Library()) {
        std::fprintf(stderr, "diff_bench: the MD5 library did not load\n");
        return 1;
    }

    // Generate the folder.
    const std::vector<std::uint64_t> sizes = fileSizes(o);
    std::vector<GeneratedFile> files(sizes.size());
    std::vector<std::uint64_t> buffer((std::size_t{1} << 20) / 8);
    const auto generateStart = Clock::now();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "d%02zu/f%05zu.bin", i % 20, i);
        files[i].path = name;
        files[i].size = sizes[i];
        fs::create_directories((game / name).parent_path());
        files[i].md5 = writeFile((game / name).string(), sizes[i], i, buffer);
    }
    const auto generateEnd = Clock::now();
    buffer = {};
    buffer.shrink_to_fit();

    // The manifest, with every tenth file changed: alternately another digest, another length.
    std::ostringstream json;
    json << "{\"packageUrl\":\"http://127.0.0.1/pc-update\",\"assets\":{";
    std::size_t changed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string md5 = files[i].md5;
        std::uint64_t len = files[i].size;
        if (i % 10 == 5) {
            if (changed++ % 2 == 0) md5[0] = md5[0] == '0' ? '1' : '0';
            else len += 1;
        }
        json << (i ? "," : "") << "\"" << files[i].path << "\":{\"len\":" << len << ",\"md5\":\"" << md5
             << "\",\"timestamp\":1700000000}";
    }
    json << "}}";
    const fs::path manifestPath = game / "loginFiles.dat";
    std::ofstream(manifestPath, std::ios::binary) << json.str();

    // The file list for md5sum, and everything on disk before timing starts.
    const fs::path list = root / "files.list";
    {
        std::ofstream out(list, std::ios::binary);
        for (const auto& f : files) out << (game / f.path).string() << '\0';
    }
    if (std::system("sync") != 0) std::fprintf(stderr, "diff_bench: sync failed\n");

    std::uint64_t maxSize = 0, total = 0;
    for (auto s : sizes) {
        maxSize = std::max(maxSize, s);
        total += s;
    }
    std::printf("folder: %zu files, %.1f MiB, sizes %llu B .. %.1f MiB; generated in %.1f s\n",
                files.size(), static_cast<double>(total) / (1 << 20),
                static_cast<unsigned long long>(sizes.front()), static_cast<double>(maxSize) / (1 << 20),
                seconds(generateEnd - generateStart));

    ModuleManifest manifest{manifestPath.string()};
    std::size_t debugLines = 0;
    platform::setDebugOutputHook([&debugLines](std::string_view) { ++debugLines; });

    const std::string md5sumCommand =
        "xargs -0 -a " + shellQuote(list.string()) + " md5sum -b -- > /dev/null";
    double bestDiff = 1e300, bestMd5sum = 1e300;
    std::uint64_t rssBefore = 0, rssFirst = 0, peakRss = 0;
    bool peakKnown = true;
    int status = 0;
    for (int round = 1; round <= o.rounds; ++round) {
        rssBefore = statusKib("VmRSS");
        if (round == 1) rssFirst = rssBefore;
        peakKnown = resetPeakRss() && peakKnown;
        debugLines = 0;
        const auto diffStart = Clock::now();
        const diff_map changes = manifest.genDiff();
        const double diffTime = seconds(Clock::now() - diffStart);
        const std::uint64_t roundPeak = statusKib("VmHWM");
        peakRss = std::max(peakRss, roundPeak);
        if (changes.size() != changed) {
            std::fprintf(stderr, "diff_bench: genDiff found %zu changed files, expected %zu\n",
                         changes.size(), changed);
            status = 1;
        }

        const auto md5sumStart = Clock::now();
        const int md5sumStatus = std::system(md5sumCommand.c_str());
        const double md5sumTime = seconds(Clock::now() - md5sumStart);
        if (md5sumStatus != 0) {
            std::fprintf(stderr, "diff_bench: md5sum failed (%d)\n", md5sumStatus);
            status = 1;
        }
        bestDiff = std::min(bestDiff, diffTime);
        bestMd5sum = std::min(bestMd5sum, md5sumTime);
        std::printf("round %d: genDiff %.3f s (%zu changed, %zu debug lines, resident %.1f -> peak %.1f MiB), "
                    "md5sum %.3f s, ratio %.3f\n",
                    round, diffTime, changes.size(), debugLines, rssBefore / 1024.0, roundPeak / 1024.0,
                    md5sumTime, diffTime / md5sumTime);
    }
    platform::setDebugOutputHook({});

    std::printf("best: genDiff %.3f s (%.0f MiB/s), md5sum %.3f s (%.0f MiB/s), ratio %.3f\n", bestDiff,
                static_cast<double>(total) / (1 << 20) / bestDiff, bestMd5sum,
                static_cast<double>(total) / (1 << 20) / bestMd5sum, bestDiff / bestMd5sum);
    if (peakKnown) {
        std::printf("genDiff peak resident memory: %.1f MiB (resident before the first round: %.1f MiB; largest file %.1f MiB)\n",
                    peakRss / 1024.0, rssFirst / 1024.0, static_cast<double>(maxSize) / (1 << 20));
    } else {
        std::printf("genDiff peak resident memory: unknown (/proc/self/clear_refs not writable)\n");
    }

    if (o.keep) {
        std::printf("kept: %s\n", root.c_str());
    } else {
        fs::remove_all(root, error);
    }
    return status;
}

// diff_bench: how long the manifest comparison takes against plain md5sum over the same files.
//
// For each shape of game folder (by default two: "large", 2,000 files, 1 GiB in all, sizes from
// 1 KiB to 64 MiB; and "small", 20,000 files of 1 to 16 KiB), generates the folder in a temporary
// folder and a manifest of it in which a tenth of the files differ (half by digest, half by
// length). Runs ModuleManifest::genDiff once with one reading thread and no digest record as the
// reference, then, in each round, times with --workers threads (by default the program's own
// number): a start without the record (every file read, as at a first start), `md5sum` over the
// same files, the next start with the record and nothing changed, and a start after one file
// changed (same size, another first byte). It prints the times, their ratios against md5sum (best
// against best) and the comparison's peak resident memory without record. Every timed run must
// give a full digest's debug lines, line for line, and its changes and total (for the start after
// the change: those of a one-thread run without record on the folder as it then is); the program
// fails otherwise. md5sum digests on one thread. The folder is deleted at the end unless --keep
// is given.
//
//   diff_bench [--shape large|small|both] [--workers N] [--rounds R] [--folder PATH] [--keep]
//              [--files N --total-mib M --min-kib K --max-mib X]   (one shape of your own)
//
// Linux only: it reads /proc/self/status and runs md5sum through the shell.

#include <openssl/evp.h>
#include <sys/resource.h>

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

#include "manifest/digest_record.h"
#include "manifest/manifest_diff.h"
#include "manifest/module_manifest.h"
#include "platform/debug_output.h"
#include "platform/file_state.h"
#include "transfer/md5_library.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One game folder to generate: how many files, how many bytes in all, the smallest and largest.
struct Shape {
    std::string name;
    std::size_t files = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t minBytes = 0;
    std::uint64_t maxBytes = 0;
};

const Shape kLarge{"large", 2000, std::uint64_t{1} << 30, 1024, std::uint64_t{64} << 20};
const Shape kSmall{"small", 20000, 20000 * ((1024 + 16384) / 2), 1024, 16384};

struct Options {
    std::vector<Shape> shapes{kLarge, kSmall};
    unsigned workers = defaultDiffWorkers();
    int rounds = 3;
    std::string folder;
    bool keep = false;
};

const char kUsage[] =
    "usage: diff_bench [--shape large|small|both] [--workers N] [--rounds R] [--folder PATH] "
    "[--keep]\n"
    "                  [--files N --total-mib M --min-kib K --max-mib X]\n";

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr, "diff_bench: %s\n%s", message, kUsage);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    Shape custom{"custom", kLarge.files, kLarge.totalBytes, kLarge.minBytes, kLarge.maxBytes};
    bool customGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&]() -> std::uint64_t {
            if (i + 1 >= argc) usage("missing value");
            char* end = nullptr;
            const unsigned long long v = std::strtoull(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || v == 0 || v > (1ULL << 40)) usage("bad number");
            return v;
        };
        auto customNumber = [&]() {
            customGiven = true;
            return number();
        };
        if (arg == "--help") {
            std::printf("%s", kUsage);
            std::exit(0);
        }
        if (arg == "--files")
            custom.files = customNumber();
        else if (arg == "--total-mib")
            custom.totalBytes = customNumber() << 20;
        else if (arg == "--min-kib")
            custom.minBytes = customNumber() << 10;
        else if (arg == "--max-mib")
            custom.maxBytes = customNumber() << 20;
        else if (arg == "--workers")
            o.workers = static_cast<unsigned>(std::min<std::uint64_t>(number(), 64));
        else if (arg == "--rounds")
            o.rounds = static_cast<int>(std::min<std::uint64_t>(number(), 1000));
        else if (arg == "--folder" && i + 1 < argc)
            o.folder = argv[++i];
        else if (arg == "--keep")
            o.keep = true;
        else if (arg == "--shape" && i + 1 < argc) {
            const std::string shape = argv[++i];
            if (shape == "large")
                o.shapes = {kLarge};
            else if (shape == "small")
                o.shapes = {kSmall};
            else if (shape == "both")
                o.shapes = {kLarge, kSmall};
            else
                usage(("unknown shape " + shape).c_str());
        } else {
            usage(("unknown argument " + arg).c_str());
        }
    }
    if (customGiven) {
        if (custom.files < 2 || custom.minBytes > custom.maxBytes ||
            custom.totalBytes < custom.files * custom.minBytes ||
            custom.totalBytes > custom.files * custom.maxBytes) {
            usage("the sizes cannot add up: need files*min <= total <= files*max");
        }
        o.shapes = {custom};
    }
    return o;
}

// File sizes from min to max (both present), skewed towards small files as game folders are,
// adding up to the total exactly: size(i) = min * (max/min)^(u^k) with u evenly spaced in [0, 1],
// k found by bisection, the remainder spread over the files that still have room.
std::vector<std::uint64_t> fileSizes(const Shape& o) {
    const std::size_t n = o.files;
    const double ratio = static_cast<double>(o.maxBytes) / static_cast<double>(o.minBytes);
    auto sizesFor = [&](double k) {
        std::vector<std::uint64_t> sizes(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double u = static_cast<double>(i) / static_cast<double>(n - 1);
            const double s = static_cast<double>(o.minBytes) * std::pow(ratio, std::pow(u, k));
            sizes[i] =
                std::clamp<std::uint64_t>(static_cast<std::uint64_t>(s), o.minBytes, o.maxBytes);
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
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(),
                                                                      &EVP_MD_CTX_free);
    EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size() * 8));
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
        if (line.rfind(prefix, 0) == 0)
            return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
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

// User and system time of this process (RUSAGE_SELF) or of its waited-for children.
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto toSeconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// The one-minute load average: how busy the machine was while the figures were taken.
double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What one genDiff gave: its lines, its changes (key and path) and its total.
struct DiffOutcome {
    std::vector<std::string> lines;
    std::vector<std::string> changes;
    std::int64_t totalSize = 0;

    bool operator==(const DiffOutcome&) const = default;
};

DiffOutcome outcomeOf(std::vector<std::string> lines, const diff_map& changes,
                      std::int64_t totalSize) {
    DiffOutcome outcome{std::move(lines), {}, totalSize};
    for (const auto& [key, change] : changes) outcome.changes.push_back(key + " " + change.path);
    std::sort(outcome.changes.begin(), outcome.changes.end());
    return outcome;
}

// Where two outcomes part, for the message.
std::string firstDifference(const DiffOutcome& expected, const DiffOutcome& got) {
    if (expected.totalSize != got.totalSize) {
        return "totalSize " + std::to_string(got.totalSize) + " instead of " +
               std::to_string(expected.totalSize);
    }
    if (expected.changes != got.changes) return "other changes";
    const std::size_t n = std::min(expected.lines.size(), got.lines.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (expected.lines[i] != got.lines[i]) {
            return "line " + std::to_string(i + 1) + " is \"" + got.lines[i] + "\" instead of \"" +
                   expected.lines[i] + "\"";
        }
    }
    return std::to_string(got.lines.size()) + " lines instead of " +
           std::to_string(expected.lines.size());
}

struct ShapeResult {
    double bestDiff = 0;
    double bestMd5sum = 0;
    double bestSame = 0;  // a second start, nothing changed
    double bestOne = 0;   // a second start, one file changed
    double bestStat = 0;  // the status query of every file alone, on one thread
    bool ok = true;
};

ShapeResult runShape(const Shape& shape, const Options& o, const fs::path& root) {
    ShapeResult result;
    DiffOutcome reference;
    // The game folder follows XDG_DATA_HOME on POSIX.
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    const fs::path game = root / "data" / "QVTR";
    fs::create_directories(game);

    // Generate the folder.
    const std::vector<std::uint64_t> sizes = fileSizes(shape);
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
            if (changed++ % 2 == 0)
                md5[0] = md5[0] == '0' ? '1' : '0';
            else
                len += 1;
        }
        json << (i ? "," : "") << "\"" << files[i].path << "\":{\"len\":" << len << ",\"md5\":\""
             << md5 << "\",\"timestamp\":1700000000}";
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
    std::printf("\n%s: %zu files, %.1f MiB, sizes %llu B .. %.1f KiB; generated in %.1f s\n",
                shape.name.c_str(), files.size(), static_cast<double>(total) / (1 << 20),
                static_cast<unsigned long long>(sizes.front()), static_cast<double>(maxSize) / 1024,
                seconds(generateEnd - generateStart));

    ModuleManifest manifest{manifestPath.string()};
    const fs::path record = game / std::string(kDigestRecordName);
    // One comparison and what it gave; `fresh` starts it without the digest record, as a first
    // start, or a start after the record was deleted, does.
    struct Run {
        DiffOutcome outcome;
        double seconds = 0;
        double cpu = 0;
    };
    auto compare = [&](unsigned workers, bool fresh) {
        std::error_code ignored;
        if (fresh) fs::remove(record, ignored);
        std::vector<std::string> lines;
        lines.reserve(reference.lines.size() + 8);
        platform::setDebugOutputHook([&lines](std::string_view text) { lines.emplace_back(text); });
        const double cpuStart = cpuSeconds(RUSAGE_SELF);
        const auto start = Clock::now();
        const diff_map changes = genDiff(manifest, workers);
        Run run;
        run.seconds = seconds(Clock::now() - start);
        run.cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
        platform::setDebugOutputHook({});
        run.outcome = outcomeOf(std::move(lines), changes, manifest.totalSize);
        return run;
    };
    auto check = [&](const DiffOutcome& expected, const DiffOutcome& got, const char* what) {
        if (got == expected) return true;
        std::fprintf(stderr, "diff_bench: %s differs from a full digest on one thread: %s\n", what,
                     firstDifference(expected, got).c_str());
        result.ok = false;
        return false;
    };

    // The reference: one thread reading everything in map order, without a record. It also
    // brings the files into the page cache for every timed run alike.
    const Run first = compare(1, true);
    reference = first.outcome;
    std::printf("reference, 1 thread, no record: genDiff %.3f s, %zu changed, %zu debug lines\n",
                first.seconds, reference.changes.size(), reference.lines.size());
    if (reference.changes.size() != changed) {
        std::fprintf(stderr, "diff_bench: genDiff found %zu changed files, expected %zu\n",
                     reference.changes.size(), changed);
        result.ok = false;
    }

    // The file that one start finds changed: one that matches the manifest, given another first
    // byte (same size), and given its own back after.
    const GeneratedFile& touched = files[files.size() / 2 + (files.size() / 2 % 10 == 5 ? 1 : 0)];
    const fs::path touchedPath = game / touched.path;
    auto flipFirstByte = [&] {
        std::fstream file(touchedPath, std::ios::in | std::ios::out | std::ios::binary);
        char byte = 0;
        file.read(&byte, 1);
        file.seekp(0);
        byte = static_cast<char>(byte ^ 0x5A);
        file.write(&byte, 1);
    };

    const std::string md5sumCommand =
        "xargs -0 -a " + shellQuote(list.string()) + " md5sum -b -- > /dev/null";
    // What no sound second start can go below: the one status query per file that tells whether
    // the file still is what the record says (on one thread; the comparison may use more).
    auto statEveryFile = [&] {
        const auto start = Clock::now();
        std::size_t regular = 0;
        for (const auto& f : files) regular += platform::regularFileState((game / f.path).string()) ? 1 : 0;
        if (regular != files.size()) {
            std::fprintf(stderr, "diff_bench: %zu of %zu files are no regular files\n", files.size() - regular,
                         files.size());
            result.ok = false;
        }
        return seconds(Clock::now() - start);
    };

    double bestDiff = 1e300, bestMd5sum = 1e300, bestSame = 1e300, bestOne = 1e300, bestStat = 1e300;
    std::uint64_t rssFirst = 0, peakRss = 0;
    bool peakKnown = true;
    for (int round = 1; round <= o.rounds; ++round) {
        // A start without a record reads every file (and writes the record).
        const std::uint64_t rssBefore = statusKib("VmRSS");
        if (round == 1) rssFirst = rssBefore;
        peakKnown = resetPeakRss() && peakKnown;
        const Run full = compare(o.workers, true);
        const std::uint64_t roundPeak = statusKib("VmHWM");
        peakRss = std::max(peakRss, roundPeak);
        const bool same = check(reference, full.outcome, "a start without the record");

        const double md5sumCpuStart = cpuSeconds(RUSAGE_CHILDREN);
        const auto md5sumStart = Clock::now();
        const int md5sumStatus = std::system(md5sumCommand.c_str());
        const double md5sumTime = seconds(Clock::now() - md5sumStart);
        const double md5sumCpu = cpuSeconds(RUSAGE_CHILDREN) - md5sumCpuStart;
        if (md5sumStatus != 0) {
            std::fprintf(stderr, "diff_bench: md5sum failed (%d)\n", md5sumStatus);
            result.ok = false;
        }

        // The next start, nothing changed: the record stands for every file.
        const Run unchanged = compare(o.workers, false);
        const bool sameUnchanged = check(reference, unchanged.outcome, "a second start");
        const double statTime = statEveryFile();

        // A start after one file changed behind the record's back; its outcome must be what a
        // full digest of the folder as it is now gives.
        flipFirstByte();
        const Run oneChanged = compare(o.workers, false);
        const Run oneChangedFull = compare(1, true);
        const bool sameOne =
            check(oneChangedFull.outcome, oneChanged.outcome, "a start after one change") &&
            check(oneChangedFull.outcome, compare(o.workers, false).outcome,
                  "the start after that");
        if (oneChanged.outcome.changes.size() != reference.changes.size() + 1) {
            std::fprintf(stderr, "diff_bench: the changed file was not found\n");
            result.ok = false;
        }
        flipFirstByte();

        bestDiff = std::min(bestDiff, full.seconds);
        bestMd5sum = std::min(bestMd5sum, md5sumTime);
        bestSame = std::min(bestSame, unchanged.seconds);
        bestOne = std::min(bestOne, oneChanged.seconds);
        bestStat = std::min(bestStat, statTime);
        std::printf(
            "round %d: md5sum %.3f s (cpu %.3f s); genDiff, %u threads: no record %.3f s (cpu "
            "%.3f s, ratio %.3f, resident %.1f -> peak %.1f MiB), nothing changed %.4f s (cpu "
            "%.4f s, ratio %.4f), one file changed %.4f s (cpu %.4f s, ratio %.4f); status of every "
            "file alone %.4f s (ratio %.4f); output %s; load %.2f\n",
            round, md5sumTime, md5sumCpu, o.workers, full.seconds, full.cpu,
            full.seconds / md5sumTime, rssBefore / 1024.0, roundPeak / 1024.0, unchanged.seconds,
            unchanged.cpu, unchanged.seconds / md5sumTime, oneChanged.seconds, oneChanged.cpu,
            oneChanged.seconds / md5sumTime, statTime, statTime / md5sumTime,
            same && sameUnchanged && sameOne ? "equal to a full digest" : "DIFFERENT",
            loadAverage());
    }

    std::printf("best: md5sum %.3f s (%.0f MiB/s); genDiff without record %.3f s (%.0f MiB/s), "
                "ratio %.3f; nothing changed %.4f s, ratio %.4f; one file changed %.4f s, ratio "
                "%.4f\n",
                bestMd5sum, static_cast<double>(total) / (1 << 20) / bestMd5sum, bestDiff,
                static_cast<double>(total) / (1 << 20) / bestDiff, bestDiff / bestMd5sum, bestSame,
                bestSame / bestMd5sum, bestOne, bestOne / bestMd5sum);
    if (peakKnown) {
        std::printf(
            "genDiff peak resident memory without record: %.1f MiB (resident before the first "
            "round: %.1f MiB; largest file %.0f KiB)\n",
            peakRss / 1024.0, rssFirst / 1024.0, static_cast<double>(maxSize) / 1024);
    } else {
        std::printf("genDiff peak resident memory: unknown (/proc/self/clear_refs not writable)\n");
    }
    result.bestSame = bestSame;
    result.bestOne = bestOne;
    result.bestStat = bestStat;
    result.bestDiff = bestDiff;
    result.bestMd5sum = bestMd5sum;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, also into a file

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
    if (!loadMd5Library()) {
        std::fprintf(stderr, "diff_bench: the MD5 library did not load\n");
        return 1;
    }
    std::printf(
        "genDiff with %u threads (the program's own number here: %u), md5sum on one; best of %d "
        "rounds\n",
        o.workers, defaultDiffWorkers(), o.rounds);

    bool ok = true;
    std::vector<std::pair<std::string, ShapeResult>> results;
    for (const Shape& shape : o.shapes) {
        const fs::path folder = root / shape.name;
        const ShapeResult result = runShape(shape, o, folder);
        ok = ok && result.ok;
        results.emplace_back(shape.name, result);
        if (!o.keep) fs::remove_all(folder, error);
    }
    std::printf("\n");
    for (const auto& [name, result] : results) {
        std::printf(
            "%s: genDiff / md5sum: without record %.3f / %.3f s = %.3f; second start, nothing "
            "changed %.4f / %.3f s = %.4f; one file changed %.4f / %.3f s = %.4f; status of every "
            "file alone %.4f / %.3f s = %.4f%s\n",
            name.c_str(), result.bestDiff, result.bestMd5sum, result.bestDiff / result.bestMd5sum,
            result.bestSame, result.bestMd5sum, result.bestSame / result.bestMd5sum,
            result.bestOne, result.bestMd5sum, result.bestOne / result.bestMd5sum, result.bestStat,
            result.bestMd5sum, result.bestStat / result.bestMd5sum, result.ok ? "" : " (FAILED: see above)");
    }

    if (o.keep) {
        std::printf("kept: %s\n", root.c_str());
    } else {
        fs::remove_all(root, error);
    }
    return ok ? 0 : 1;
}

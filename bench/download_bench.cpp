// Benchmark: the download phase against curl, both fetching the same generated folder from nginx
// on loopback in the same run. Prints both times and their ratio (download phase / curl).
//
//   download_bench [--files N] [--mib M] [--rounds R] [--no-check]
//
// --no-check leaves the manifest's size and MD5 out of the entries, to show what checking costs.
//
// Needs nginx and curl on PATH. Everything it makes lives in one temporary folder, removed at
// the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "transfer/file_md5.h"
#include "transfer/local_files.h"
#include "update/download_phase.h"
#include "update/update_window_state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int files = 500;
    long long mib = 200;
    int rounds = 3;
    bool check = true;  // entries carry the manifest's size and MD5, as in a real update
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-check") o.check = false;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--files") o.files = std::max(1, std::atoi(argv[i + 1]));
        if (key == "--mib") o.mib = std::max(1LL, std::atoll(argv[i + 1]));
        if (key == "--rounds") o.rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    return o;
}

// Mixed sizes: log-normal, scaled to the requested total.
std::vector<long long> fileSizes(const Options& o, std::mt19937_64& rng) {
    std::lognormal_distribution<double> dist(11.0, 1.6);
    std::vector<double> raw(static_cast<size_t>(o.files));
    double sum = 0;
    for (double& r : raw) sum += (r = dist(rng));
    std::vector<long long> sizes;
    const double total = static_cast<double>(o.mib) * 1024 * 1024;
    for (double r : raw) sizes.push_back(std::max(1LL, static_cast<long long>(r * total / sum)));
    return sizes;
}

void writeRandomFile(const fs::path& path, long long size, std::mt19937_64& rng) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(8192);
    while (size > 0) {
        for (auto& w : block) w = rng();
        const long long n = std::min<long long>(size, static_cast<long long>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        size -= n;
    }
}

bool startNginx(const fs::path& root, int& port) {
    for (port = 47900; port < 47990; ++port) {
        std::ofstream(root / "nginx.conf")
            << "worker_processes 1;\n"
            << "error_log " << (root / "error.log").string() << ";\n"
            << "pid " << (root / "nginx.pid").string() << ";\n"
            << "events { worker_connections 1024; }\n"
            << "http {\n  access_log off;\n  sendfile on;\n"
            << "  client_body_temp_path " << (root / "tmp").string() << ";\n"
            << "  server { listen 127.0.0.1:" << port << "; root " << (root / "www").string()
            << "; }\n}\n";
        const std::string command = "nginx -p " + root.string() + " -c " +
                                    (root / "nginx.conf").string() + " 2>/dev/null";
        if (std::system(command.c_str()) == 0) return true;
    }
    return false;
}

void stopNginx(const fs::path& root) {
    const std::string command = "nginx -p " + root.string() + " -c " +
                                (root / "nginx.conf").string() + " -s stop 2>/dev/null";
    std::system(command.c_str());
}

void removeAll(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    ::setenv("LL_HTTP_VERBOSE", "0", 1);

    fs::path root = fs::temp_directory_path() / ("download-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "www/pc-update");
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "curl-out");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    if (!loadMd5Library()) {
        std::fprintf(stderr, "download_bench: the MD5 library did not load\n");
        return 1;
    }

    std::mt19937_64 rng(20261215);
    const std::vector<long long> sizes = fileSizes(options, rng);
    std::vector<DownloadEntry> entries;
    long long total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "res/f%04zu.bin", i);
        const fs::path file = root / "www/pc-update" / name;
        fs::create_directories(file.parent_path());
        writeRandomFile(file, sizes[i], rng);
        if (options.check) {
            entries.push_back(
                DownloadEntry{name, DownloadState::Pending, sizes[i], fileMd5(file.string())});
        } else {
            entries.push_back(DownloadEntry{name, DownloadState::Pending, -1, {}});
        }
        total += sizes[i];
    }

    int port = 0;
    if (!startNginx(root, port)) {
        std::fprintf(stderr, "download_bench: nginx did not start\n");
        removeAll(root);
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/pc-update";

    {
        std::ofstream config(root / "curl.cfg");
        for (const DownloadEntry& e : entries) {
            config << "url = \"" << base << "/" << e.path << "?1\"\n"
                   << "output = \"" << (root / "curl-out" / e.path).string() << "\"\n";
        }
    }
    const std::string curlCommand = "curl -s -f --create-dirs -H 'Connection: close' -K " +
                                    (root / "curl.cfg").string();

    double bestPhase = 1e9, bestCurl = 1e9;
    for (int round = 0; round < options.rounds; ++round) {
        removeAll(root / "data");
        fs::create_directories(root / "data/QVTR");
        UpdateWindowState state;
        state.currentBaseUrl = base;
        state.downloadList = entries;
        state.totalCount = static_cast<std::int32_t>(entries.size());
        long statusUpdates = 0;
        state.statusSink = [&statusUpdates](std::string_view, std::string_view) { ++statusUpdates; };
        theUpdateWindow = &state;
        const auto phaseStart = Clock::now();
        downloadThread(state);
        const double phase = seconds(Clock::now() - phaseStart);
        theUpdateWindow = nullptr;
        if (state.doneCount != state.totalCount) {
            std::fprintf(stderr, "download_bench: the download phase fetched %d of %d files\n",
                         state.doneCount, state.totalCount);
            stopNginx(root);
            removeAll(root);
            return 1;
        }

        removeAll(root / "curl-out");
        const auto curlStart = Clock::now();
        const int curlStatus = std::system(curlCommand.c_str());
        const double curl = seconds(Clock::now() - curlStart);
        if (curlStatus != 0) {
            std::fprintf(stderr, "download_bench: curl failed (%d)\n", curlStatus);
            stopNginx(root);
            removeAll(root);
            return 1;
        }
        std::fflush(stdout);
        std::printf("round %d: download phase %.3f s, curl %.3f s, ratio %.2f\n", round + 1, phase,
                    curl, phase / curl);
        bestPhase = std::min(bestPhase, phase);
        bestCurl = std::min(bestCurl, curl);
    }

    stopNginx(root);
    removeAll(root);
    std::printf("files %d, %.1f MiB\n", options.files, static_cast<double>(total) / (1024 * 1024));
    std::printf("best download phase %.3f s, best curl %.3f s, ratio %.2f\n", bestPhase, bestCurl,
                bestPhase / bestCurl);
    return 0;
}

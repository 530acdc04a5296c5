// Benchmark: the download phase against curl, all fetching the same generated release from nginx
// in the same run. Prints the times of every round, the best of the rounds and the ratios.
//
// Two links:
// - loopback (default): 500 files of mixed sizes, 200 MiB in all, straight from nginx;
// - --latency: 500 files of 4 to 64 KiB through a small proxy that delays everything by half a
//   round trip each way, and a new connection by one round trip more, as a real link does.
// --large makes the release one file of --mib MiB instead, on either link.
//
// The clients, each fetching every file once per round (wall-clock time, and beside it the
// processor time of the client itself; nginx's is in neither):
// - the download phase fetching several files at once (the build's number, or --workers; with
//   --compare, each of the numbers listed), with the manifest's size and MD5 in every entry
//   (--no-check leaves them out, to show what the check costs; --sha256 adds, beside each of
//   these, the same phase with the manifest's SHA-256 checked too, to show what that adds);
// - the download phase fetching one file after another, as the build setting 1 does;
// - curl with a new connection per file ("Connection: close"), in one process;
// - curl with one kept-alive connection for every file, in one process;
// - curl fetching up to 16 files at once ("--parallel --parallel-max 16"), in one process: the
//   reference the table's ratios are taken against.
//
// Needs nginx and curl on PATH. Everything it makes lives in one temporary folder, removed at the
// end, also when the benchmark is interrupted.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/build_settings.h"
#include "platform/hex.h"
#include "platform/signature_scheme.h"
#include "transfer/file_md5.h"

#include "update/download_phase.h"
#include "update/update_state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUsage =
    "usage: download_bench [--latency] [--rtt-ms MS] [--files N] [--mib M] [--rounds R] "
    "[--workers N] [--compare N,N,...] [--large] [--no-check] [--sha256]\n"
    "  --latency    fetch through a proxy that adds a round trip of MS milliseconds (default 20)\n"
    "               to every exchange; files of 4 to 64 KiB\n"
    "  --files N    number of files (default 500)\n"
    "  --mib M      loopback only: total size in MiB (default 200)\n"
    "  --rounds R   rounds; the best of each client counts (default 3)\n"
    "  --workers N  files the download phase fetches at once (default: the build's number)\n"
    "  --compare L  the download phase with each of these numbers at once (e.g. 4,8,12,16)\n"
    "  --large      one file of --mib MiB instead of --files files\n"
    "  --no-check   entries without the manifest's size and MD5\n"
    "  --sha256     also the download phase with each entry's SHA-256 checked beside its MD5\n";

struct Options {
    bool latency = false;
    int rttMs = 20;
    int files = 500;
    long long mib = 200;
    int rounds = 3;
    int workers = build_settings::parallelDownloads;
    std::vector<int> compare;  // empty: `workers` alone
    bool large = false;
    bool check = true;
    bool sha256 = false;
};

// "4,8,12,16": numbers from 1 to 16; nothing when the text is not such a list.
std::optional<std::vector<int>> workerList(const std::string& text) {
    std::vector<int> numbers;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        char* end = nullptr;
        const long value = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || value < 1 || value > 16) return std::nullopt;
        numbers.push_back(static_cast<int>(value));
        at = comma + 1;
    }
    return numbers;
}

// Nothing when the arguments are not understood (the usage has then been printed).
std::optional<Options> parse(int argc, char** argv, bool& help) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        const auto number = [&](long long low) -> std::optional<long long> {
            if (i + 1 >= argc) return std::nullopt;
            char* end = nullptr;
            const long long value = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0' || value < low) return std::nullopt;
            return value;
        };
        std::optional<long long> value;
        if (key == "--help" || key == "-h") {
            help = true;
            return std::nullopt;
        } else if (key == "--latency") {
            o.latency = true;
            continue;
        } else if (key == "--no-check") {
            o.check = false;
            continue;
        } else if (key == "--sha256") {
            o.sha256 = true;
            continue;
        } else if (key == "--large") {
            o.large = true;
            continue;
        } else if (key == "--compare" && i + 1 < argc) {
            const std::optional<std::vector<int>> list = workerList(argv[++i]);
            if (!list) {
                std::fprintf(stderr, "download_bench: not a list of 1 to 16: %s\n", argv[i]);
                return std::nullopt;
            }
            o.compare = *list;
        } else if (key == "--rtt-ms" && (value = number(0))) {
            o.rttMs = static_cast<int>(std::min(*value, 10'000LL));
        } else if (key == "--files" && (value = number(1))) {
            o.files = static_cast<int>(std::min(*value, 100'000LL));
        } else if (key == "--mib" && (value = number(1))) {
            o.mib = *value;
        } else if (key == "--rounds" && (value = number(1))) {
            o.rounds = static_cast<int>(*value);
        } else if (key == "--workers" && (value = number(1))) {
            o.workers = static_cast<int>(std::min(*value, 16LL));
        } else {
            std::fprintf(stderr, "download_bench: not understood: %s\n", key.c_str());
            return std::nullopt;
        }
    }
    return o;
}

// The benchmark's folder and nginx, cleaned up once, whichever way the program ends.
struct Workspace {
    fs::path root;
    bool nginxStarted = false;
    std::once_flag cleaned;
} workspace;

void nginxHost(const std::string& arguments) {
    const std::string command = std::string("'") + LL_NGINX_HOST_SCRIPT + "' " + arguments;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "download_bench: nginx-host %s failed\n", arguments.c_str());
    }
}

void cleanUp() {
    std::call_once(workspace.cleaned, [] {
        if (workspace.root.empty()) return;
        if (workspace.nginxStarted) nginxHost("stop '" + (workspace.root / "nginx").string() + "'");
        std::error_code ignored;
        fs::remove_all(workspace.root, ignored);
    });
}

// Interruptions are taken by a thread of their own (the signals are blocked everywhere else), so
// the cleaning runs outside any signal handler.
void cleanUpOnInterruption() {
    static sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([] {
        int received = 0;
        if (sigwait(&signals, &received) != 0) return;
        std::fprintf(stderr, "download_bench: interrupted, cleaning up\n");
        cleanUp();
        _exit(128 + received);
    }).detach();
    std::atexit(cleanUp);
}

// A link with latency between the clients and nginx: every piece of data is held back by half a
// round trip in each direction, and a new connection's first request by a whole round trip more
// (the handshake). Bandwidth is not limited. Serves on its own thread until destroyed.
class LatencyProxy {
public:
    LatencyProxy(int upstreamPort, std::chrono::milliseconds roundTrip)
        : upstream_(asio::ip::address_v4::loopback(), static_cast<unsigned short>(upstreamPort)),
          roundTrip_(roundTrip) {
        const tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
        acceptor_.open(local.protocol());
        acceptor_.bind(local);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(io_, acceptLoop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~LatencyProxy() {
        io_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    using tcp = asio::ip::tcp;

    struct Direction {
        explicit Direction(asio::io_context& io) : wake(io), delay(io) {}
        std::deque<std::pair<Clock::time_point, std::vector<char>>> queue;
        asio::steady_timer wake;   // cancelled whenever the queue gets data or the reader ends
        asio::steady_timer delay;  // holds the front piece until its time
        bool ended = false;
    };

    struct Link {
        explicit Link(asio::io_context& io) : client(io), server(io), up(io), down(io) {}
        tcp::socket client, server;
        Direction up, down;  // client to server, server to client
        void close() {
            asio::error_code ignored;
            client.close(ignored);
            server.close(ignored);
        }
    };

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto link = std::make_shared<Link>(io_);
            asio::error_code error;
            co_await acceptor_.async_accept(link->client,
                                            asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return;
            const Clock::time_point handshakeDone = Clock::now() + roundTrip_;
            link->client.set_option(tcp::no_delay(true));
            link->server.connect(upstream_, error);
            if (error) continue;
            link->server.set_option(tcp::no_delay(true));
            asio::co_spawn(io_, read(link, link->client, link->up, handshakeDone), asio::detached);
            asio::co_spawn(io_, write(link, link->server, link->up), asio::detached);
            asio::co_spawn(io_, read(link, link->server, link->down, Clock::time_point()),
                           asio::detached);
            asio::co_spawn(io_, write(link, link->client, link->down), asio::detached);
        }
    }

    asio::awaitable<void> read(std::shared_ptr<Link> /*kept alive*/, tcp::socket& from, Direction& d,
                               Clock::time_point notBefore) {
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            asio::error_code error;
            const std::size_t count = co_await from.async_read_some(
                asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                d.ended = true;
                d.wake.cancel();
                co_return;
            }
            const Clock::time_point due = std::max(Clock::now(), notBefore) + roundTrip_ / 2;
            d.queue.emplace_back(due, std::vector<char>(buffer.begin(), buffer.begin() + count));
            d.wake.cancel();
        }
    }

    asio::awaitable<void> write(std::shared_ptr<Link> link, tcp::socket& to, Direction& d) {
        for (;;) {
            while (d.queue.empty() && !d.ended) {
                d.wake.expires_at(Clock::time_point::max());
                asio::error_code ignored;
                co_await d.wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            }
            asio::error_code error;
            if (d.queue.empty()) {
                to.shutdown(tcp::socket::shutdown_send, error);
                co_return;
            }
            auto [due, bytes] = std::move(d.queue.front());
            d.queue.pop_front();
            d.delay.expires_at(due);
            co_await d.delay.async_wait(asio::redirect_error(asio::use_awaitable, error));
            co_await asio::async_write(to, asio::buffer(bytes),
                                       asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                link->close();
                co_return;
            }
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    tcp::endpoint upstream_;
    std::chrono::milliseconds roundTrip_;
    int port_ = 0;
    std::thread thread_;
};

std::vector<long long> fileSizes(const Options& o, std::mt19937_64& rng) {
    std::vector<long long> sizes;
    if (o.large) return {o.mib << 20};
    if (o.latency) {
        std::uniform_int_distribution<long long> dist(4 << 10, 64 << 10);
        for (int i = 0; i < o.files; ++i) sizes.push_back(dist(rng));
        return sizes;
    }
    // Mixed sizes: log-normal, scaled to the requested total.
    std::lognormal_distribution<double> dist(11.0, 1.6);
    std::vector<double> raw(static_cast<size_t>(o.files));
    double sum = 0;
    for (double& r : raw) sum += (r = dist(rng));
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

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time (user and system) of this process, or of its ended children.
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto toSeconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// One client's pass: wall-clock time, and the processor time it took (on a machine shared with
// other work the wall clock says more about the others than about the client).
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// One pass of the download phase over `entries` into a fresh game folder; nothing on failure.
std::optional<Timing> runPhase(const std::string& base, const std::vector<DownloadEntry>& entries,
                               int workers) {
    std::error_code ignored;
    fs::remove_all(workspace.root / "data", ignored);
    fs::create_directories(workspace.root / "data/QVTR");
    UpdateState state;
    state.currentBaseUrl = base;
    state.downloadList = entries;
    state.totalCount = static_cast<std::int32_t>(entries.size());
    state.downloadWorkers = workers;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    downloadThread(state);
    const Timing elapsed{seconds(Clock::now() - start), cpuSeconds(RUSAGE_SELF) - cpuBefore};
    if (state.doneCount != state.totalCount) {
        std::fprintf(stderr, "download_bench: the download phase fetched %d of %d files\n",
                     state.doneCount, state.totalCount);
        return std::nullopt;
    }
    return elapsed;
}

// One curl process fetching every file; nothing on failure.
std::optional<Timing> runCurl(const std::string& extraArguments) {
    std::error_code ignored;
    fs::remove_all(workspace.root / "curl-out", ignored);
    const std::string command = "curl -s -f --create-dirs " + extraArguments + " -K '" +
                                (workspace.root / "curl.cfg").string() + "'";
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const Timing elapsed{seconds(Clock::now() - start), cpuSeconds(RUSAGE_CHILDREN) - cpuBefore};
    if (status != 0) {
        std::fprintf(stderr, "download_bench: curl failed (%d)\n", status);
        return std::nullopt;
    }
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    bool help = false;
    const std::optional<Options> parsed = parse(argc, argv, help);
    if (!parsed) {
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    const Options& options = *parsed;
    ::setenv("LL_HTTP_VERBOSE", "0", 1);
    if (!loadMd5Library()) {
        std::fprintf(stderr, "download_bench: the MD5 library did not load\n");
        return 1;
    }

    cleanUpOnInterruption();
    std::string pattern = (fs::temp_directory_path() / "download-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "download_bench: no temporary folder\n");
        return 1;
    }
    workspace.root = pattern;
    const fs::path& root = workspace.root;
    fs::create_directories(root / "www/pc-update");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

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
        entries.push_back(options.check ? DownloadEntry{name, DownloadState::Pending, sizes[i],
                                                        fileMd5(file.string())}
                                        : DownloadEntry{name, DownloadState::Pending, -1, {}});
        total += sizes[i];
    }
    std::vector<DownloadEntry> withSha256 = entries;
    if (options.sha256) {
        for (DownloadEntry& e : withSha256) {
            const auto digest = platform::fileSha256((root / "www/pc-update" / e.path).string());
            if (digest) e.expectedSha256 = platform::encodeHex(*digest);
        }
    }

    {
        const std::string command = std::string("'") + LL_NGINX_HOST_SCRIPT + "' start '" +
                                    (root / "nginx").string() + "' '" + (root / "www").string() +
                                    "' auto";
        std::FILE* out = ::popen(command.c_str(), "r");
        char line[32] = {};
        const bool read = out != nullptr && std::fgets(line, sizeof line, out) != nullptr;
        const bool started = out != nullptr && ::pclose(out) == 0 && read;
        if (!started) {
            std::fprintf(stderr, "download_bench: nginx did not start\n");
            return 1;
        }
        workspace.nginxStarted = true;
        std::optional<LatencyProxy> proxy;
        int port = std::atoi(line);
        if (options.latency) {
            port = proxy.emplace(port, std::chrono::milliseconds(options.rttMs)).port();
        }
        const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/pc-update";

        {
            std::ofstream config(root / "curl.cfg");
            for (const DownloadEntry& e : entries) {
                config << "url = \"" << base << "/" << e.path << "?1\"\n"
                       << "output = \"" << (root / "curl-out" / e.path).string() << "\"\n";
            }
        }

        const char* shape = options.large ? "one file" : options.latency ? "files of 4-64 KiB" : "files";
        if (options.latency) {
            std::printf("link: round trip %d ms through the proxy; %zu %s, %.1f MiB\n", options.rttMs,
                        entries.size(), shape, static_cast<double>(total) / (1 << 20));
        } else {
            std::printf("link: loopback; %zu %s, %.1f MiB\n", entries.size(), shape,
                        static_cast<double>(total) / (1 << 20));
        }
        std::printf("download phase: %s\n", options.check ? "size and MD5 checked" : "no check");

        struct Client {
            std::string name;
            std::function<std::optional<Timing>()> run;
            double best = 1e9;
            double cpuOfBest = 0;
        };
        std::vector<Client> clients;
        const std::vector<int> counts = options.compare.empty() ? std::vector<int>{options.workers} : options.compare;
        for (const int count : counts) {
            clients.push_back({"download phase, " + std::to_string(count) + " at once",
                               [&base, &entries, count] { return runPhase(base, entries, count); }});
            if (options.sha256 && options.check) {
                clients.push_back({"download phase, " + std::to_string(count) + ", + SHA-256",
                                   [&base, &withSha256, count] { return runPhase(base, withSha256, count); }});
            }
        }
        clients.push_back({"download phase, one after another", [&base, &entries] { return runPhase(base, entries, 1); }});
        clients.push_back({"curl, new connection per file", [] { return runCurl("-H 'Connection: close'"); }});
        clients.push_back({"curl, keep-alive", [] { return runCurl(""); }});
        clients.push_back({"curl --parallel --parallel-max 16", [] { return runCurl("--parallel --parallel-max 16 --no-progress-meter"); }});
        const Client& reference = clients.back();

        for (int round = 0; round < options.rounds; ++round) {
            std::printf("round %d:", round + 1);
            for (Client& client : clients) {
                const std::optional<Timing> time = client.run();
                if (!time) return 1;
                if (time->wall < client.best) {
                    client.best = time->wall;
                    client.cpuOfBest = time->cpu;
                }
                std::printf(" %.3f s (cpu %.2f s);", time->wall, time->cpu);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        std::printf("\nbest of %d rounds          wall s   cpu s   / curl -16\n", options.rounds);
        for (const Client& client : clients) {
            std::printf("%-36s %8.3f %7.2f %8.2f\n", client.name.c_str(), client.best, client.cpuOfBest,
                        client.best / reference.best);
        }
    }
    return 0;  // the workspace goes at exit
}

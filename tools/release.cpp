#include "tools/release.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/text.h"
#include "manifest/digest_record.h"
#include "manifest/list_gzip.h"
#include "manifest/list_signature.h"
#include "manifest/update_list.h"
#include "platform/file_system.h"
#include "tools/authenticode.h"
#include "tools/package_archive.h"
#include "tools/signing.h"
#include "transfer/game_folder.h"
#include "transfer/local_files.h"
#include "transfer/md5_library.h"
#include "transfer/md5_stream.h"
#include "transfer/release_files.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPackageSuffix = ".zip";
// The longest base URL the client keeps (its buffer holds 260 bytes with the final NUL).
constexpr std::size_t kMaxBaseUrl = 259;

// Names at the top of the game folder or the release that belong to the program or to the
// release itself, never to a game file.
const std::set<std::string>& reservedNames() {
    static const std::set<std::string> names = {
        kFileListRemoteName, kFileListLocalName, kUpdateListRemoteName, kUpdateListFileName,
        kInstallerName, std::string(kInstallerName) + ".sig", std::string(kLoginClientName) + ".sig",
        // The lists' signatures on the host, and the client's own copies of them and its state.
        std::string(kFileListRemoteName) + ".sig", std::string(kUpdateListRemoteName) + ".sig",
        std::string(kFileListLocalName) + ".sig", std::string(kUpdateListFileName) + ".sig",
        kAcceptedReleasesFileName,
        // The lists' compressed twins on the host.
        listGzipName(kFileListRemoteName), listGzipName(kUpdateListRemoteName),
    };
    return names;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool isWithin(const fs::path& root, const fs::path& path) {
    const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    (void)p;
    return r == root.end();
}

struct FileDigest {
    std::string md5;
    std::int64_t len = 0;
    std::int64_t timestamp = 0;
};

struct SourceFile {
    std::string relative;  // "/" between parts
    fs::path source;       // the file itself, links resolved
    std::uint64_t size = 0;
    int package = -1;  // index into the packages, or -1 for a file published on its own
    bool inRelease = false;  // `source` is its copy in the release already (signed there)
    FileDigest digest;
};

struct Package {
    std::string folder;  // relative, no trailing "/"
    std::string key;     // folder + ".zip"
    FileDigest digest;
};

// Walks the build folder: every regular file, links followed only while they stay inside.
class BuildWalk {
public:
    BuildWalk(fs::path root, std::vector<SourceFile>& files, std::vector<std::string>& errors)
        : root_(std::move(root)), files_(files), errors_(errors) {
        stack_.push_back(root_);
        walk(root_, "");
    }

private:
    void walk(const fs::path& folder, const std::string& prefix) {
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            entries.push_back(*it);
        }
        if (error) {
            errors_.push_back("cannot list " + folder.string() + ": " + error.message());
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const fs::directory_entry& entry : entries) {
            const std::string relative = prefix + entry.path().filename().string();
            fs::path real = entry.path();
            fs::file_status status = entry.symlink_status(error);
            if (fs::is_symlink(status)) {
                real = fs::canonical(entry.path(), error);
                if (error) {
                    errors_.push_back(relative + ": a symbolic link that leads nowhere");
                    continue;
                }
                if (!isWithin(root_, real)) {
                    errors_.push_back(relative + ": a symbolic link out of the build folder (to " +
                                      real.string() + ")");
                    continue;
                }
                status = fs::status(real, error);
            }
            if (fs::is_directory(status)) {
                if (std::find(stack_.begin(), stack_.end(), real) != stack_.end()) {
                    errors_.push_back(relative + ": a symbolic link loop");
                    continue;
                }
                stack_.push_back(real);
                walk(real, relative + "/");
                stack_.pop_back();
            } else if (fs::is_regular_file(status)) {
                if (const std::string problem = gameNameProblem(relative); !problem.empty()) {
                    errors_.push_back(relative + ": " + problem);
                    continue;
                }
                const std::uint64_t size = fs::file_size(real, error);
                if (error) {
                    errors_.push_back(relative + ": " + error.message());
                    continue;
                }
                files_.push_back(SourceFile{relative, real, size, -1, false, {}});
            } else {
                errors_.push_back(relative + ": not a regular file");
            }
        }
    }

    fs::path root_;
    std::vector<fs::path> stack_;
    std::vector<SourceFile>& files_;
    std::vector<std::string>& errors_;
};

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool interrupted(const std::atomic<bool>* interrupt) {
    return interrupt != nullptr && interrupt->load();
}

// Digests `source` and, when `copy` is not empty, writes its bytes to `copy` (a new file) in the
// same pass, so the digest is exactly that of the copy.
bool digestFile(const fs::path& source, const fs::path& copy, FileDigest& digest,
                ReleaseProgress* progress, std::string& error,
                const std::atomic<bool>* interrupt = nullptr) {
    File in(std::fopen(source.c_str(), "rb"));
    if (!in) {
        error = "cannot read " + source.string();
        return false;
    }
    File out;
    if (!copy.empty()) {
        out.reset(std::fopen(copy.c_str(), "wbx"));
        if (!out) {
            error = "cannot write " + copy.string();
            return false;
        }
    }
    Md5Stream md5(md5Library());
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (interrupted(interrupt)) {
            error = kReleaseInterrupted;
            return false;
        }
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (n == 0) break;
        md5.feed(buffer.data(), n);
        if (out && std::fwrite(buffer.data(), 1, n, out.get()) != n) {
            error = "cannot write " + copy.string();
            return false;
        }
        if (progress != nullptr) progress->bytesDone += n;
    }
    if (std::ferror(in.get())) {
        error = "cannot read " + source.string();
        return false;
    }
    if (out && (std::fflush(out.get()) != 0 || std::ferror(out.get()))) {
        error = "cannot write " + copy.string();
        return false;
    }
    std::error_code timeError;
    const auto written = fs::last_write_time(source, timeError);
    if (timeError) {
        error = "cannot read the time of " + source.string();
        return false;
    }
    digest.len = static_cast<std::int64_t>(md5.size());
    digest.md5 = md5.finish();
    digest.timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::file_clock::to_sys(written).time_since_epoch())
                           .count();
    return true;
}

// Digests (and copies the plain files of) every source file on `threads` threads.
bool digestAll(std::vector<SourceFile>& files, const fs::path& release, unsigned threads,
               ReleaseProgress* progress, const std::atomic<bool>* interrupt,
               std::vector<std::string>& errors) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    const auto work = [&] {
        for (;;) {
            const std::size_t i = next++;
            if (i >= files.size() || failed) return;
            SourceFile& file = files[i];
            fs::path copy;
            std::error_code error;
            if (file.package < 0 && !file.inRelease) {
                copy = release / file.relative;
                fs::create_directories(copy.parent_path(), error);
            }
            std::string problem;
            if (error ||
                !digestFile(file.source, copy, file.digest, progress, problem, interrupt)) {
                failed = true;
                const std::string line =
                    error ? "cannot create " + copy.parent_path().string() : problem;
                const std::lock_guard lock(errorMutex);
                // Every worker stops on an interrupt; it is said once.
                if (std::find(errors.begin(), errors.end(), line) == errors.end()) {
                    errors.push_back(line);
                }
                return;
            }
            if (progress != nullptr) ++progress->filesDone;
        }
    };
    std::vector<std::thread> pool;
    const unsigned count = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(files.size())));
    for (unsigned t = 1; t < count; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    return !failed;
}

void writeDigest(rapidjson::PrettyWriter<rapidjson::StringBuffer>& json, const FileDigest& d) {
    json.Key("md5");
    json.String(d.md5.c_str(), static_cast<rapidjson::SizeType>(d.md5.size()));
    json.Key("len");
    json.Int64(d.len);
    json.Key("timestamp");
    json.Int64(d.timestamp);
}

void key(rapidjson::PrettyWriter<rapidjson::StringBuffer>& json, const std::string& name) {
    json.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
}

std::string fileListDocument(const std::vector<SourceFile>& files,
                             const std::vector<Package>& packages,
                             const std::map<std::string, FileDigest>& extra) {
    std::map<std::string, FileDigest> plain = extra;
    for (const SourceFile& file : files) {
        if (file.package < 0) plain.emplace(file.relative, file.digest);
    }
    std::map<std::string, const Package*> byKey;
    for (const Package& package : packages) byKey.emplace(package.key, &package);

    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> json(buffer);
    json.SetIndent(' ', 2);
    json.StartObject();
    json.Key("assets");
    json.StartObject();
    for (const auto& [name, digest] : plain) {
        key(json, name);
        json.StartObject();
        writeDigest(json, digest);
        json.EndObject();
    }
    for (const auto& [name, package] : byKey) {
        key(json, name);
        json.StartObject();
        writeDigest(json, package->digest);
        json.Key("compressed");
        json.Bool(true);
        json.Key("content");
        json.StartObject();
        const int index = static_cast<int>(package - packages.data());
        std::map<std::string, const FileDigest*> content;
        for (const SourceFile& file : files) {
            if (file.package == index) content.emplace(file.relative, &file.digest);
        }
        for (const auto& [member, digest] : content) {
            key(json, member);
            json.StartObject();
            writeDigest(json, *digest);
            json.EndObject();
        }
        json.EndObject();
        json.EndObject();
    }
    json.EndObject();
    json.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// The temporary release folder; removed with everything in it unless kept.
struct TemporaryFolder {
    fs::path path;
    bool keep = false;
    ~TemporaryFolder() {
        std::error_code error;
        if (!keep && !path.empty()) fs::remove_all(path, error);
    }
};

bool writeText(const fs::path& path, const std::string& text) {
    return platform::writeFileAtomically(path.string(), text, platform::FileAccess::Normal, false);
}

// Checks the options and the packages against the files found; adds problems to `errors`.
void assignPackages(const ReleaseOptions& options, std::vector<SourceFile>& files,
                    std::vector<Package>& packages, std::vector<std::string>& errors) {
    for (std::string folder : options.packages) {
        std::replace(folder.begin(), folder.end(), '\\', '/');
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        while (folder.rfind("./", 0) == 0) folder.erase(0, 2);
        if (folder.empty() || folder == "." || !isSafeGamePath(folder)) {
            errors.push_back("package " + folder + ": not a folder inside the build folder");
            continue;
        }
        Package package{folder, folder + kPackageSuffix, {}};
        if (const std::string problem = gameNameProblem(package.key); !problem.empty()) {
            errors.push_back(package.key + ": " + problem);
            continue;
        }
        const int index = static_cast<int>(packages.size());
        std::size_t members = 0;
        for (SourceFile& file : files) {
            if (file.relative.rfind(folder + "/", 0) != 0) continue;
            if (file.package >= 0) {
                errors.push_back(file.relative + ": in two packages (" +
                                 packages[static_cast<std::size_t>(file.package)].folder + ", " +
                                 folder + ")");
                continue;
            }
            if (file.relative == kLoginClientName) {
                errors.push_back(file.relative + ": the login client cannot go into a package");
                continue;
            }
            file.package = index;
            ++members;
        }
        if (members == 0) errors.push_back("package " + folder + ": holds no files");
        packages.push_back(std::move(package));
    }
}

// Two names the client's platform would take for one file.
void checkLetterCase(const std::vector<SourceFile>& files, const std::vector<Package>& packages,
                     std::vector<std::string>& errors) {
    std::map<std::string, std::string> seen;
    const auto add = [&](const std::string& name) {
        const auto [at, fresh] = seen.emplace(lowerAscii(name), name);
        if (!fresh && at->second != name) {
            errors.push_back(name + ": the same file as " + at->second +
                             " where letter case does not count");
        } else if (!fresh) {
            errors.push_back(name + ": a package and a file of the same name");
        }
    };
    for (const SourceFile& file : files) add(file.relative);
    for (const Package& package : packages) add(package.key);
}

// The sequence this release gets, from the options; none, with the reason in `errors`.
std::optional<std::int64_t> sequenceFor(const ReleaseOptions& options,
                                        std::vector<std::string>& errors) {
    if (options.previousRelease.empty()) {
        if (!options.sequence) {
            errors.push_back("no release sequence: give one, or the previous release folder");
        } else if (*options.sequence < 0) {
            errors.push_back("a release sequence is never negative");
            return std::nullopt;
        }
        return options.sequence;
    }
    std::string error;
    const auto previous = releaseSequence(options.previousRelease, error);
    if (!previous) {
        errors.push_back(error);
        return std::nullopt;
    }
    if (*previous == INT64_MAX) {
        errors.push_back("previous release " + options.previousRelease + " has the last sequence");
        return std::nullopt;
    }
    if (options.sequence && *options.sequence <= *previous) {
        errors.push_back("release sequence " + std::to_string(*options.sequence) +
                         " is not greater than " + std::to_string(*previous) + " of " +
                         options.previousRelease);
        return std::nullopt;
    }
    return options.sequence.value_or(*previous + 1);
}

}  // namespace

std::optional<std::int64_t> releaseSequence(const std::string& release, std::string& error) {
    std::optional<std::int64_t> highest;
    for (const char* list : {kUpdateListRemoteName, kFileListRemoteName}) {
        const fs::path path = fs::path(release) / (std::string(list) + ".sig");
        std::error_code ignored;
        if (fs::file_size(path, ignored) > kListSignatureLimit) continue;
        if (const auto signature = parseListSignature(readWholeFile(path.string()))) {
            highest = std::max(highest.value_or(0), signature->sequence);
        }
    }
    if (!highest) error = "previous release " + release + ": no list signature to take the sequence from";
    return highest;
}

std::string gameNameProblem(const std::string& relative) {
    if (!isValidUtf8(relative)) return "not UTF-8, which the file list must be";
    if (relative.find('\\') != std::string::npos) {
        return "holds a backslash, which the client reads as a folder separator";
    }
    if (!isSafeGamePath(relative)) return "the client refuses this path (it would leave the game folder)";
    if (reservedNames().count(relative) || isDigestRecordPath(relative)) {
        return "a name the program or the release uses itself";
    }
    return {};
}

bool makeRelease(const ReleaseOptions& options, ReleaseProgress* progress,
                 std::vector<std::string>& errors) {
    errors.clear();
    if (!md5Library().isLoaded()) {
        errors.push_back("the MD5 library is not loaded");
        return false;
    }
    if (options.baseUrls.empty()) errors.push_back("no base URL for updates.txt");
    for (const std::string& url : options.baseUrls) {
        if (!isUrl(url) || url.size() > kMaxBaseUrl ||
            url.find_first_of(" \t\r\n") != std::string::npos) {
            errors.push_back("base URL " + url + ": not a URL the client takes (at most " +
                             std::to_string(kMaxBaseUrl) + " bytes, no blanks)");
        }
    }
    std::error_code error;
    const fs::path root = fs::canonical(options.buildFolder, error);
    if (error || !fs::is_directory(root)) {
        errors.push_back("build folder " + options.buildFolder + ": not a folder");
        return false;
    }
    const fs::path target = fs::absolute(options.releaseFolder, error).lexically_normal();
    const fs::path outName = target.has_filename() ? target.filename() : target.parent_path().filename();
    const fs::path releasePath = target.has_filename() ? target : target.parent_path();
    const fs::path parent = fs::canonical(releasePath.parent_path(), error);
    if (error || !fs::is_directory(parent)) {
        errors.push_back("release folder " + options.releaseFolder + ": its parent is not a folder");
        return false;
    }
    const fs::path release = parent / outName;
    if (fs::exists(fs::symlink_status(release, error))) {
        errors.push_back("release folder " + release.string() + ": exists already");
    }
    if (isWithin(root, release)) {
        errors.push_back("release folder " + release.string() + ": inside the build folder");
    }
    if (!fs::is_regular_file(options.privateKey, error)) {
        errors.push_back("signing key " + options.privateKey + ": not found");
    }
    if (!options.releaseKey.empty() && !fs::is_regular_file(options.releaseKey, error)) {
        errors.push_back("release signing key " + options.releaseKey + ": not found");
    }
    const bool windowsSigning = !options.windowsCertificate.empty() || !options.windowsKey.empty();
    if (!options.installer.empty() && !fs::is_regular_file(options.installer, error)) {
        errors.push_back("installer " + options.installer + ": not a file");
    } else if (!options.installer.empty() && windowsSigning && !isPortableExecutable(options.installer)) {
        errors.push_back("installer " + options.installer + ": not a Windows program (no PE header), "
                         "which Authenticode cannot sign");
    }
    std::string osslsigncode;
    if (windowsSigning) {
        if (options.windowsCertificate.empty() || options.windowsKey.empty()) {
            errors.push_back("Authenticode signing needs both a certificate and its key");
        }
        if (!options.windowsCertificate.empty() && !fs::is_regular_file(options.windowsCertificate, error)) {
            errors.push_back("Authenticode certificate " + options.windowsCertificate + ": not found");
        }
        if (!options.windowsKey.empty() && !fs::is_regular_file(options.windowsKey, error)) {
            errors.push_back("Authenticode key " + options.windowsKey + ": not found");
        }
        osslsigncode = options.osslsigncode.empty() ? findOsslsigncode() : options.osslsigncode;
        if (osslsigncode.empty()) {
            errors.push_back("osslsigncode, which signs the Windows programs, is not on PATH "
                             "(Debian package osslsigncode)");
        } else if (!fs::is_regular_file(osslsigncode, error)) {
            errors.push_back("osslsigncode " + osslsigncode + ": not found");
        }
    }
    const std::optional<std::int64_t> sequence = sequenceFor(options, errors);
    if (options.expires && *options.expires <= static_cast<std::int64_t>(std::time(nullptr))) {
        errors.push_back("expiry " + formatUtcTime(*options.expires) + ": already past");
    }
    if (!errors.empty()) return false;

    std::vector<SourceFile> files;
    BuildWalk(root, files, errors);
    std::vector<Package> packages;
    assignPackages(options, files, packages, errors);
    checkLetterCase(files, packages, errors);
    const auto loginClient = std::find_if(files.begin(), files.end(), [](const SourceFile& f) {
        return f.relative == kLoginClientName;
    });
    if (loginClient == files.end()) {
        errors.push_back(std::string("the build holds no ") + kLoginClientName);
    } else if (windowsSigning && !isPortableExecutable(loginClient->source.string())) {
        errors.push_back(loginClient->relative + ": not a Windows program (no PE header), which Authenticode cannot sign");
    }
    if (!errors.empty()) return false;

    TemporaryFolder temporary;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && temporary.path.empty(); ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const fs::path candidate = parent / ("." + outName.string() + ".publishing-" + suffix);
        if (fs::create_directory(candidate, error)) temporary.path = candidate;
    }
    if (temporary.path.empty()) {
        errors.push_back("cannot create a temporary folder in " + parent.string());
        return false;
    }

    // The login client is signed into its place in the release first: everything else (its
    // digest in the file list, its detached signature) is made of the signed file.
    if (windowsSigning) {
        SourceFile& file = *loginClient;
        const fs::path signedCopy = temporary.path / file.relative;
        std::string problem;
        if (!signWindowsProgram(osslsigncode, options.windowsCertificate, options.windowsKey,
                                file.source.string(), signedCopy.string(), problem)) {
            // An interrupt reaches the signing tool as well.
            errors.push_back(interrupted(options.interrupt) ? kReleaseInterrupted : problem);
            return false;
        }
        // The file list keeps the build's modification time, as for every other file.
        const fs::file_time_type built = fs::last_write_time(file.source, error);
        if (error) {
            errors.push_back("cannot read the time of " + file.source.string());
            return false;
        }
        fs::last_write_time(signedCopy, built, error);
        if (error) {
            errors.push_back("cannot set the time of " + signedCopy.string());
            return false;
        }
        const std::uintmax_t size = fs::file_size(signedCopy, error);
        if (error) {
            errors.push_back("cannot read the size of " + signedCopy.string());
            return false;
        }
        file.source = signedCopy;
        file.size = size;
        file.inRelease = true;
    }

    if (progress != nullptr) {
        std::uint64_t bytes = 0;
        for (const SourceFile& file : files) bytes += file.size;
        progress->bytesTotal = bytes;
        progress->filesTotal = files.size();
    }

    const unsigned threads =
        options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    if (!digestAll(files, temporary.path, threads, progress, options.interrupt, errors)) {
        return false;
    }
    // The steps after the files are short; a request to stop is honoured between them.
    const auto stopHere = [&] {
        if (!interrupted(options.interrupt)) return false;
        errors.push_back(kReleaseInterrupted);
        return true;
    };

    for (std::size_t i = 0; i < packages.size(); ++i) {
        if (stopHere()) return false;
        Package& package = packages[i];
        std::vector<PackageMember> members;
        for (const SourceFile& file : files) {
            if (file.package == static_cast<int>(i)) {
                members.push_back(PackageMember{file.relative, file.source.string()});
            }
        }
        const fs::path archive = temporary.path / package.key;
        fs::create_directories(archive.parent_path(), error);
        std::string problem;
        if (!writePackage(archive.string(), members, problem) ||
            !digestFile(archive, {}, package.digest, nullptr, problem)) {
            errors.push_back(problem);
            return false;
        }
    }

    // The login client's signature is a game file too: the client fetches it with the program.
    std::map<std::string, FileDigest> extra;
    std::string problem;
    const fs::path login = temporary.path / kLoginClientName;
    const std::string loginSignature = std::string(kLoginClientName) + ".sig";
    if (!signing::signFile(login.string(), options.privateKey, problem) ||
        !digestFile(temporary.path / loginSignature, {}, extra[loginSignature], nullptr, problem)) {
        errors.push_back(problem);
        return false;
    }
    if (!options.installer.empty()) {
        const fs::path installer = temporary.path / kInstallerName;
        FileDigest ignored;
        const bool placed =
            windowsSigning ? signWindowsProgram(osslsigncode, options.windowsCertificate, options.windowsKey,
                                                options.installer, installer.string(), problem)
                           : digestFile(options.installer, installer, ignored, nullptr, problem, options.interrupt);
        if (!placed && interrupted(options.interrupt)) problem = kReleaseInterrupted;  // its signer ends too
        if (!placed || !signing::signFile(installer.string(), options.privateKey, problem)) {
            errors.push_back(problem);
            return false;
        }
    }

    std::string updateList;
    for (const std::string& url : options.baseUrls) updateList += url + "\r\n";
    const std::pair<const char*, std::string> lists[] = {
        {kUpdateListRemoteName, std::move(updateList)},
        {kFileListRemoteName, fileListDocument(files, packages, extra)},
    };
    for (const auto& [name, text] : lists) {
        // The compressed twin a host may serve instead (nginx's gzip_static, a CDN).
        const std::optional<std::string> twin = gzipList(text);
        if (!twin || !writeText(temporary.path / name, text) ||
            !writeText(temporary.path / listGzipName(name), *twin)) {
            errors.push_back("cannot write the file lists in " + temporary.path.string());
            return false;
        }
    }
    const std::string& releaseKey = options.releaseKey.empty() ? options.privateKey : options.releaseKey;
    for (const char* list : {kUpdateListRemoteName, kFileListRemoteName}) {
        if (!signing::signListFile((temporary.path / list).string(), list, *sequence,
                                   options.expires, releaseKey, problem)) {
            errors.push_back(problem);
            return false;
        }
    }

    // Readable by a web server running as another user.
    fs::permissions(temporary.path,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
    if (stopHere()) return false;
    if (fs::exists(fs::symlink_status(release, error))) {
        errors.push_back("release folder " + release.string() + ": appeared while publishing");
        return false;
    }
    fs::rename(temporary.path, release, error);
    if (error) {
        errors.push_back("cannot rename " + temporary.path.string() + " to " + release.string() +
                         ": " + error.message());
        return false;
    }
    temporary.keep = true;
    return true;
}

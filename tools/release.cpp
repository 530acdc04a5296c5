/*
 * Turns a build folder into a signed release folder, working in a hidden temporary folder that is
 * renamed into place near the end. makeRelease gathers problems first from the options, keys and
 * old releases, then from the names in the build, and stops before writing if there are any. It
 * then digests and copies files on several threads, and makes packages, patches and packed copies.
 * The lists come after these, since they carry their digests, and the signatures after the lists.
 * Helpers report through an error text or a list of errors, and an early return removes the
 * temporary folder.
 */
#include "tools/release.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/text.h"
#include "manifest/digest_record.h"
#include "manifest/list_gzip.h"
#include "manifest/list_signature.h"
#include "manifest/module_manifest.h"
#include "manifest/root_document.h"
#include "manifest/timestamp_document.h"
#include "manifest/update_list.h"
#include "platform/file_system.h"
#include "platform/sha256_stream.h"
#include "tools/authenticode.h"
#include "tools/package_archive.h"
#include "tools/patch_maker.h"
#include "tools/signing.h"
#include "transfer/game_folder.h"
#include "transfer/local_files.h"
#include "transfer/md5_library.h"
#include "transfer/md5_stream.h"
#include "transfer/release_files.h"

namespace {

namespace fs = std::filesystem;

// Added to the package's folder, so data/maps gives data/maps.zip, which is both its path in the
// release and its key in the file list.
constexpr const char* kPackageSuffix = ".zip";
// The longest base URL the client keeps (its buffer holds 260 bytes with the final NUL).
constexpr std::size_t kMaxBaseUrl = 259;

// Names at the top of the game folder or the release that belong to the program or to the
// release itself, never to a game file.
const std::set<std::string>& reservedNames() {
    // Looked up by exact spelling in gameNameProblem. Another file that the release puts at its
    // top needs an entry here, or a build file of the same name would collide with it.
    static const std::set<std::string> names = {
        kFileListRemoteName, kFileListLocalName, kUpdateListRemoteName, kUpdateListFileName,
        kInstallerName, std::string(kInstallerName) + ".sig", std::string(kLoginClientName) + ".sig",
        // The lists' signatures on the host, and the client's own copies of them and its state.
        std::string(kFileListRemoteName) + ".sig", std::string(kUpdateListRemoteName) + ".sig",
        std::string(kFileListLocalName) + ".sig", std::string(kUpdateListFileName) + ".sig",
        kAcceptedReleasesFileName, kKeptRootFileName, kTimestampName,
        std::string(kFileListRemoteName) + std::string(kListSignaturesSuffix),
        std::string(kUpdateListRemoteName) + std::string(kListSignaturesSuffix),
        // The lists' compressed twins on the host.
        listGzipName(kFileListRemoteName), listGzipName(kUpdateListRemoteName),
    };
    return names;
}

// "root.<digits>.txt": where the roots of trust lie.
bool isRootDocumentName(const std::string& name) {
    // The whole name has to match: root.12.txt does, root.txt and old.root.1.txt do not. The
    // expression is compiled once, as that costs far more than a match.
    static const std::regex pattern(R"(root\.[0-9]+\.txt)");
    return std::regex_match(name, pattern);
}

// The roots a release serves: the previous release's and `given`, by file name (each file must
// be the root its name says); a given file that is no root goes into `errors`.
void gatherRoots(const ReleaseOptions& options, std::map<std::string, fs::path>& roots,
                 std::vector<std::string>& errors) {
    std::error_code error;
    if (!options.previousRelease.empty()) {
        for (fs::directory_iterator it(options.previousRelease, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (isRootDocumentName(name)) roots[name] = it->path();
        }
    }
    for (const std::string& given : options.roots) {
        // Keeps at most one byte more than the limit, so the text of an oversized file still
        // measures as too long instead of being cut to a length that fits.
        const auto document = parseRootDocument(readWholeFile(given).substr(0, kRootDocumentLimit + 1));
        if (!document) {
            errors.push_back("root " + given + ": not a root document");
            return;
        }
        // The name comes from the version inside the document, whatever the given file was called.
        // Being stored after the previous release's roots, it replaces one of the same name.
        roots[rootDocumentName(document->root.version)] = given;
    }
}

// Changes only A to Z, so UTF-8 text stays valid and the result does not depend on the locale.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Compares whole path parts, not characters: /build2/a is not within /build. The root counts as
// within itself. Nothing is looked up on disk, so both paths must be absolute and resolved
// already.
bool isWithin(const fs::path& root, const fs::path& path) {
    const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    (void)p;
    return r == root.end();
}

// The facts the file list gives for one file. The timestamp is the modification time in whole
// seconds since 1970, UTC.
struct FileDigest {
    std::string md5;
    std::string sha256;
    std::int64_t len = 0;
    std::int64_t timestamp = 0;
};

// One file of the build, filled in stages: the walk sets the names and size, assignPackages the
// package, digestAll the digest. Authenticode signing in between may replace the source and size
// of the login client.
struct SourceFile {
    std::string relative;  // "/" between parts
    fs::path source;       // the file itself, links resolved
    std::uint64_t size = 0;
    int package = -1;  // index into the packages, or -1 for a file published on its own
    bool inRelease = false;  // `source` is its copy in the release already (signed there)
    FileDigest digest;
};

// A package is known by its place in its vector, which SourceFile::package holds. The vector may
// grow, but must not be reordered once files have been assigned.
struct Package {
    std::string folder;  // relative, no trailing "/"
    std::string key;     // folder + ".zip"
    FileDigest digest;
};

// Walks the build folder: every regular file, links followed only while they stay inside.
class BuildWalk {
public:
    // The whole walk happens in the constructor, and its results are what it adds to the two
    // vectors. The root must be canonical, since resolved link targets are compared with it.
    BuildWalk(fs::path root, std::vector<SourceFile>& files, std::vector<std::string>& errors)
        : root_(std::move(root)), files_(files), errors_(errors) {
        stack_.push_back(root_);
        walk(root_, "");
    }

private:
    // Goes depth first. `folder` is the real folder, while `prefix` is the path as the build shows
    // it, so files behind a link are listed under the link's name. A problem is noted and the walk
    // goes on with the next entry, so one run can report many.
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
        // A file system returns entries in no fixed order; sorting makes the order of files,
        // package members and messages the same from run to run.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const fs::directory_entry& entry : entries) {
            const std::string relative = prefix + entry.path().filename().string();
            fs::path real = entry.path();
            // Looks at the link itself, so its target can be checked before it is followed.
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
                // The stack holds the real folders from the root down to this one, and only a link
                // back to one of them would never end. A folder reached by two separate links is
                // no loop: its files are listed under both names.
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

// Closes the file on each way out of a function. The result of fclose is dropped, so a writer has
// to flush and check for errors itself beforehand.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A null pointer means the work cannot be interrupted.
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
        // The "x" makes the open fail when the file exists. Two sources meant for one place, as on
        // a file system that ignores letter case, end in an error and not in an overwritten copy.
        out.reset(std::fopen(copy.c_str(), "wbx"));
        if (!out) {
            error = "cannot write " + copy.string();
            return false;
        }
    }
    Md5Stream md5(md5Library());
    platform::Sha256Stream sha256;
    // This size is also the step between two checks for an interrupt and two updates of the byte
    // count. It lives on the heap, as 1 MiB is a lot for a thread's stack.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (interrupted(interrupt)) {
            error = kReleaseInterrupted;
            return false;
        }
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        // Zero stands for the end of the file as well as for a read error; ferror tells them apart
        // after the loop.
        if (n == 0) break;
        md5.feed(buffer.data(), n);
        sha256.feed(buffer.data(), n);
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
    // Bytes may still sit in the stream's buffer after fwrite has taken them, so a full disk can
    // show up only at this flush.
    if (out && (std::fflush(out.get()) != 0 || std::ferror(out.get()))) {
        error = "cannot write " + copy.string();
        return false;
    }
    std::error_code timeError;
    // Taken from the source, not from the copy, whose time is that of the publishing.
    const auto written = fs::last_write_time(source, timeError);
    if (timeError) {
        error = "cannot read the time of " + source.string();
        return false;
    }
    // The number of bytes actually read, so length and digests describe the same data even if the
    // file has changed size since the walk.
    digest.len = static_cast<std::int64_t>(md5.size());
    digest.md5 = md5.finish();
    digest.sha256 = sha256.finish();
    // An empty text is how the SHA-256 stream's failure shows.
    if (digest.sha256.empty()) {
        error = "cannot digest " + source.string() + " (SHA-256)";
        return false;
    }
    // The file clock's starting point is up to the library, so the time is converted to the system
    // clock, which counts from 1970. Fractions of a second are cut off.
    digest.timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::file_clock::to_sys(written).time_since_epoch())
                           .count();
    return true;
}

// Runs `job(i)` for every i below `count` on `threads` threads; a job returns the empty text or
// why it failed. The first failure stops the jobs not yet begun; each reason is said once.
bool runOnThreads(std::size_t count, unsigned threads,
                  const std::function<std::string(std::size_t)>& job, std::vector<std::string>& errors) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    const auto work = [&] {
        for (;;) {
            // The atomic increment gives each index to one thread only, so the jobs need no queue
            // or lock.
            const std::size_t i = next++;
            // After a failure the index just taken is dropped. Jobs already running elsewhere
            // finish first and may still add reasons of their own.
            if (i >= count || failed) return;
            const std::string problem = job(i);
            if (problem.empty()) continue;
            failed = true;
            const std::lock_guard lock(errorMutex);
            // Every worker stops on an interrupt; it is said once.
            if (std::find(errors.begin(), errors.end(), problem) == errors.end()) {
                errors.push_back(problem);
            }
            return;
        }
    };
    std::vector<std::thread> pool;
    // Takes no more threads than there are jobs, and the calling thread is one of them: with 8
    // allowed and 3 jobs, two are started. With no jobs the caller alone finds nothing to do and
    // returns.
    const unsigned used = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(count)));
    for (unsigned t = 1; t < used; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    // Read after the joins, when no job can change it any more.
    return !failed;
}

// Digests (and copies the plain files of) every source file on `threads` threads.
bool digestAll(std::vector<SourceFile>& files, const fs::path& release, unsigned threads,
               ReleaseProgress* progress, const std::atomic<bool>* interrupt,
               std::vector<std::string>& errors) {
    // Each job writes only to its own element of `files`, so the vector needs no lock.
    return runOnThreads(files.size(), threads, [&](std::size_t i) -> std::string {
        SourceFile& file = files[i];
        fs::path copy;
        std::error_code error;
        // Package members are only digested, as they reach the release inside their archive, and a
        // signed login client lies there already. For both the copy path stays empty, which tells
        // digestFile to write nothing.
        if (file.package < 0 && !file.inRelease) {
            copy = release / file.relative;
            // Several threads may ask for the same folder at once; one that exists already is no
            // error here.
            fs::create_directories(copy.parent_path(), error);
            if (error) return "cannot create " + copy.parent_path().string();
        }
        std::string problem;
        if (!digestFile(file.source, copy, file.digest, progress, problem, interrupt)) return problem;
        if (progress != nullptr) ++progress->filesDone;
        return {};
    }, errors);
}

// A single game file of an older release, as that release's own file list names it.
struct OldFile {
    fs::path file;
    std::string md5;  // lowercase
    std::int64_t len = 0;
    bool package = false;  // a zip package: fetched whole, never patched
};
using OldRelease = std::map<std::string, OldFile>;  // by relative path, "/" between parts

// The single files an older release lists; none, with `error` set, without a file list.
std::optional<OldRelease> readOldRelease(const std::string& name, std::string& error) {
    std::error_code ignored;
    // The manifest reader takes a relative path as one beside the program.
    const fs::path folder = fs::absolute(name, ignored);
    const fs::path list = folder / kFileListRemoteName;
    if (!fs::is_regular_file(list, ignored)) {
        error = "release " + name + ": no " + kFileListRemoteName + " to make patches from";
        return std::nullopt;
    }
    OldRelease files;
    // Binding the loop to a data member of the temporary manifest keeps the whole manifest alive
    // until the loop ends. A function returning a reference into it would not do that.
    for (const auto& [key, asset] : ModuleManifest(list.string()).assets) {
        std::string path = asset.path;
        std::replace(path.begin(), path.end(), '\\', '/');
        std::string md5 = lowerAscii(asset.md5);
        // Entries that cannot serve as the base of a patch are passed over without an error; their
        // files then get no patch from this release. The path check also keeps an entry from
        // leading outside the old release's folder.
        if (!isSafeGamePath(path) || md5.size() != 32 || asset.len < 0) continue;
        // If two entries become the same path once the backslashes are turned, the first one
        // stays.
        files.emplace(path, OldFile{folder / path, std::move(md5), asset.len, asset.compressed});
    }
    return files;
}

// The cheaper forms of one game file, as the file list names them.
struct Forms {
    std::map<std::string, FileForm> patches;  // by the old file's MD5
    std::optional<FileForm> packed;
};

// One patch or packed copy to make.
struct FormJob {
    // Both pointers lead into containers of the caller, which must not change while the jobs
    // exist.
    const SourceFile* file;
    const OldFile* old;  // none: a packed copy
    std::string name;    // relative to the release
    std::optional<FileForm> made;  // when made and worth listing
};

// Makes the form of `job` as `scratch` and moves it to its name in the release, unless it saves
// too little (its folders appear only for forms that are kept).
std::string makeForm(FormJob& job, const fs::path& release, const fs::path& scratch,
                     const PatchShape& shape) {
    // Errors of the patch maker are passed on word for word, and runOnThreads drops repeats by
    // comparing texts. With two wordings, one interrupt could be reported twice.
    static_assert(std::string_view(kPatchMakingInterrupted) == kReleaseInterrupted);
    const std::uint64_t len = static_cast<std::uint64_t>(job.file->digest.len);
    const fs::path made = release / job.file->relative;  // the copy, or the signed file itself
    std::uint64_t size = 0;
    std::string problem;
    if (job.old != nullptr) {
        FileDigest old;
        // The old file is digested before use. A patch made from a file altered since its release
        // would be listed under an MD5 it does not belong to, and would not work for players
        // holding the listed file.
        if (!digestFile(job.old->file, {}, old, nullptr, problem)) return problem;
        if (old.md5 != job.old->md5 || old.len != job.old->len) {
            return job.old->file.string() + ": not the file its release lists (another digest)";
        }
        if (!makePatch(job.old->file.string(), made.string(), scratch.string(), shape, size, problem)) {
            return problem;
        }
    } else if (!makePackedCopy(made.string(), scratch.string(), shape.level, size, problem, shape.interrupt)) {
        return problem;
    }
    std::error_code error;
    // A patch must beat the whole file, a packed copy save a tenth of it.
    const bool worth = job.old != nullptr ? size < len : size * 10 <= len * 9;
    // For a file of 1000 bytes a packed copy of 900 is kept (9000 <= 9000) and one of 901 is not,
    // while a patch is kept up to 999. Dropping a form is no failure: `made` stays empty and no
    // error is returned.
    if (!worth) {
        fs::remove(scratch, error);
        return {};
    }
    FileDigest digest;
    // Digests the compressed file as it will be fetched, not the content it unpacks to.
    if (!digestFile(scratch, {}, digest, nullptr, problem)) return problem;
    const fs::path out = release / job.name;
    fs::create_directories(out.parent_path(), error);
    // Both places lie inside the temporary release folder, so a rename is enough and no
    // half-written form appears under its listed name.
    if (!error) fs::rename(scratch, out, error);
    if (error) return "cannot write " + out.string() + ": " + error.message();
    job.made = FileForm{job.name, digest.len, digest.md5, digest.sha256};
    return {};
}

// Makes the patches and packed copies of the plain files on `threads` threads.
bool makeForms(const ReleaseOptions& options, const std::vector<SourceFile>& files,
               const std::vector<OldRelease>& olds, const fs::path& release, unsigned threads,
               ReleaseProgress* progress, std::map<std::string, Forms>& forms,
               std::vector<std::string>& errors) {
    // Works in three steps: collects a job for each file and form, runs one job for each distinct
    // output name, then gives the result to the files that share that name.
    std::vector<FormJob> jobs;
    std::set<std::string> names;  // one job per name: equal files share their forms
    for (const SourceFile& file : files) {
        if (file.package >= 0) continue;
        const std::string& md5 = file.digest.md5;
        if (options.patches) {
            for (const OldRelease& old : olds) {
                const auto found = old.find(file.relative);
                // Files are matched by path alone, so a file that was moved or renamed gets no
                // patch. Equal MD5s mean there is nothing to patch.
                if (found == old.end() || found->second.package || found->second.md5 == md5) continue;
                const std::string name = std::string(kPatchesFolderName) + "/" + md5 + "/" + found->second.md5 + ".zst";
                // The key joins the file's path and the form's name, so only a repeat for the same
                // file is dropped, as when two old releases hold the same version of it. Two files
                // of equal content both keep a job here and are brought together below.
                if (names.insert(file.relative + "\n" + name).second) jobs.push_back({&file, &found->second, name, {}});
            }
        }
        if (options.packed && file.digest.len > 0) {
            const std::string name = std::string(kPackedFolderName) + "/" + md5 + ".zst";
            if (names.insert(file.relative + "\n" + name).second) jobs.push_back({&file, nullptr, name, {}});
        }
    }
    // Two files of one content share one name: made once, by the first job that names it.
    std::map<std::string, std::size_t> firstOf;
    // emplace leaves an existing entry alone, so the lowest job index stays for each name.
    for (std::size_t i = 0; i < jobs.size(); ++i) firstOf.emplace(jobs[i].name, i);
    std::vector<std::size_t> unique;
    for (const auto& [name, index] : firstOf) unique.push_back(index);
    if (progress != nullptr) {
        std::uint64_t bytes = 0;
        // A form counts with the size of the file it stands for, as its compressed size is not
        // known beforehand.
        for (const std::size_t i : unique) bytes += jobs[i].file->size;
        progress->formBytesTotal = bytes;
        progress->formsTotal = unique.size();
    }
    // Made under hidden names first; the release's temporary folder goes on failure anyway.
    const fs::path scratch = release / ".forms";
    std::error_code error;
    fs::create_directory(scratch, error);
    if (error) {
        errors.push_back("cannot create " + scratch.string());
        return false;
    }
    const bool made = runOnThreads(unique.size(), threads, [&](std::size_t u) -> std::string {
        if (interrupted(options.interrupt)) return kReleaseInterrupted;
        // `unique` holds different indexes, so no two threads share a job or its `made`. The
        // scratch file is named after u and is unshared as well.
        FormJob& job = jobs[unique[u]];
        PatchShape shape = options.patchShape;
        shape.interrupt = options.interrupt;
        std::string problem = makeForm(job, release, scratch / (std::to_string(u) + ".zst"), shape);
        // Dropped forms count too, since the work was done all the same and the bar has to reach
        // its total.
        if (progress != nullptr) {
            ++progress->formsDone;
            progress->formBytesDone += job.file->size;
        }
        return problem;
    }, errors);
    if (!made) return false;
    // fs::remove takes a folder only when it is empty. By now the jobs have moved or removed their
    // scratch files, and the folder itself must not be published.
    fs::remove(scratch, error);
    // Jobs that were not run take the result of the one that was: if a.dat and b.dat are equal,
    // both list the same packed copy, which exists once. A maker without a result means the form
    // was not worth keeping.
    for (FormJob& job : jobs) {
        const FormJob& maker = jobs[firstOf.at(job.name)];
        if (!maker.made) continue;
        Forms& of = forms[job.file->relative];
        if (job.old != nullptr) {
            of.patches.emplace(job.old->md5, *maker.made);
        } else {
            of.packed = maker.made;
        }
    }
    return true;
}

// Writes into an object the caller has opened and leaves it open, so that forms or a package's
// content can follow.
void writeDigest(rapidjson::PrettyWriter<rapidjson::StringBuffer>& json, const FileDigest& d) {
    json.Key("md5");
    json.String(d.md5.c_str(), static_cast<rapidjson::SizeType>(d.md5.size()));
    json.Key("sha256");
    json.String(d.sha256.c_str(), static_cast<rapidjson::SizeType>(d.sha256.size()));
    json.Key("len");
    json.Int64(d.len);
    json.Key("timestamp");
    json.Int64(d.timestamp);
}

void key(rapidjson::PrettyWriter<rapidjson::StringBuffer>& json, const std::string& name) {
    json.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
}

void writeForm(rapidjson::PrettyWriter<rapidjson::StringBuffer>& json, const FileForm& form) {
    json.StartObject();
    json.Key("path");
    json.String(form.path.c_str(), static_cast<rapidjson::SizeType>(form.path.size()));
    json.Key("len");
    json.Int64(form.len);
    json.Key("md5");
    json.String(form.md5.c_str(), static_cast<rapidjson::SizeType>(form.md5.size()));
    json.Key("sha256");
    json.String(form.sha256.c_str(), static_cast<rapidjson::SizeType>(form.sha256.size()));
    json.EndObject();
}

// A form that does not exist gets no key at all, not an empty value.
void writeForms(rapidjson::PrettyWriter<rapidjson::StringBuffer>& json, const Forms& forms) {
    if (forms.packed) {
        json.Key("packed");
        writeForm(json, *forms.packed);
    }
    if (forms.patches.empty()) return;
    json.Key("patches");
    json.StartObject();
    for (const auto& [oldMd5, patch] : forms.patches) {
        key(json, oldMd5);
        writeForm(json, patch);
    }
    json.EndObject();
}

// Goes through sorted maps, so names come out in byte order however the files were found, and
// equal input gives equal text.
std::string fileListDocument(const std::vector<SourceFile>& files,
                             const std::vector<Package>& packages,
                             const std::map<std::string, FileDigest>& extra,
                             const std::map<std::string, Forms>& forms) {
    // Starting from `extra` lets its entries win, as emplace does not replace a name that is there
    // already.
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
        if (const auto found = forms.find(name); found != forms.end()) writeForms(json, found->second);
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
        // The map points into `packages` itself, so the distance from the vector's start is the
        // index that the members' `package` holds. Pointers to copies would break this.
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
    // Empty until a folder has been created, and then the destructor has nothing to remove.
    fs::path path;
    bool keep = false;
    ~TemporaryFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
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
        // Brings the spellings of a folder to the one the walk uses: "data\maps/" and
        // "./data/maps" both become "data/maps". The loop variable is a copy, so the options stay
        // as given.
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
        // The index the package will have after the push_back at the end of this round. Nothing
        // else may be added to `packages` in between.
        const int index = static_cast<int>(packages.size());
        std::size_t members = 0;
        for (SourceFile& file : files) {
            // The slash keeps neighbours out: the package data takes data/a.txt, but not
            // database/a.txt.
            if (file.relative.rfind(folder + "/", 0) != 0) continue;
            // Happens when a folder is given twice or one package lies inside another, such as
            // data and data/maps.
            if (file.package >= 0) {
                errors.push_back(file.relative + ": in two packages (" +
                                 packages[static_cast<std::size_t>(file.package)].folder + ", " +
                                 folder + ")");
                continue;
            }
            // makeRelease later signs the login client as a file of its own in the release, where
            // a packed one would be missing.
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
    GamePathNames names;
    // Catches a name that comes twice in one spelling, as when the build holds data.zip and its
    // folder data is made a package too.
    std::set<std::string> seen;
    const auto add = [&](const std::string& name) {
        if (const std::string* first = names.take(name)) {
            errors.push_back(name + ": the same file as " + *first +
                             " where letter case does not count");
        } else if (!seen.insert(name).second) {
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
    // Adding one to the largest value would overflow a signed integer, which is undefined.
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
    // After a previous 41, no option gives 42 and an option of 50 gives 50; 41 or less was refused
    // above.
    return options.sequence.value_or(*previous + 1);
}

// What a player of `previous` fetches of this release, against the changed files whole.
void countOneBehind(const OldRelease& previous, const std::vector<SourceFile>& files,
                    const std::vector<Package>& packages, const std::map<std::string, FileDigest>& extra,
                    const std::map<std::string, Forms>& forms, ReleaseProgress& progress) {
    // For a changed 100 MiB file with a 3 MiB patch, `whole` grows by 100 MiB and `fetched` by 3
    // MiB. Unchanged files add to neither.
    std::uint64_t fetched = 0, whole = 0;
    const auto add = [&](const std::string& name, const FileDigest& digest) {
        const auto old = previous.find(name);
        if (old != previous.end() && old->second.md5 == digest.md5 && old->second.len == digest.len) return;
        const auto len = static_cast<std::uint64_t>(digest.len);
        whole += len;
        // Takes the patch from the player's version if there is one, else the packed copy, else
        // the whole file. A name new in this release has no old MD5 to look up, so the end
        // iterator stands for "no patch". Packages have no entry in `forms` and count whole.
        const auto of = forms.find(name);
        if (of == forms.end()) {
            fetched += len;
        } else if (const auto patch = old == previous.end() ? of->second.patches.end()
                                                            : of->second.patches.find(old->second.md5);
                   patch != of->second.patches.end()) {
            fetched += static_cast<std::uint64_t>(patch->second.len);
        } else {
            fetched += of->second.packed ? static_cast<std::uint64_t>(of->second.packed->len) : len;
        }
    };
    for (const SourceFile& file : files) {
        if (file.package < 0) add(file.relative, file.digest);
    }
    for (const Package& package : packages) add(package.key, package.digest);
    for (const auto& [name, digest] : extra) add(name, digest);
    progress.oneBehindFetched = fetched;
    progress.oneBehindWhole = whole;
}

}  // namespace

std::optional<std::int64_t> releaseSequence(const std::string& release, std::string& error) {
    std::optional<std::int64_t> highest;
    for (const char* list : {kUpdateListRemoteName, kFileListRemoteName}) {
        const fs::path path = fs::path(release) / (std::string(list) + ".sig");
        std::error_code ignored;
        // On failure file_size returns the largest possible value, so this one test passes over a
        // missing file as well as an oversized one.
        if (fs::file_size(path, ignored) > kListSignatureLimit) continue;
        if (const auto signature = parseListSignature(readWholeFile(path.string()))) {
            // The higher of the two lists' sequences counts, so that the next release lies above
            // both. One readable signature is enough.
            highest = std::max(highest.value_or(0), signature->sequence);
        }
    }
    if (!highest) error = "previous release " + release + ": no list signature to take the sequence from";
    return highest;
}

std::string gameNameProblem(const std::string& relative) {
    // The first problem found is the one reported. Text that is not UTF-8 is turned away before
    // the tests that look for characters in it. Package keys are tested here as well as file
    // names.
    if (!isValidUtf8(relative)) return "not UTF-8, which the file list must be";
    if (relative.find('\\') != std::string::npos) {
        return "holds a backslash, which the client reads as a folder separator";
    }
    if (const char* problem = gamePathProblem(relative)) {
        return std::string("the client refuses this name: it ") + problem;
    }
    if (reservedNames().count(relative) || isDigestRecordPath(relative) || isRootDocumentName(relative)) {
        return "a name the program or the release uses itself";
    }
    // Any letter case: a host on a file system without it would serve one folder for both.
    const std::string top = lowerAscii(relative.substr(0, relative.find('/')));
    if (top == kPatchesFolderName || top == kPackedFolderName) {
        return "a name the release uses itself (" + top + "/ holds its " +
               (top == kPatchesFolderName ? "patches" : "packed copies") + ")";
    }
    return {};
}

bool makeRelease(const ReleaseOptions& options, ReleaseProgress* progress,
                 std::vector<std::string>& errors) {
    // Problems are gathered in two rounds, first the options and then the build's content, so the
    // caller sees all of a round at once. Past the second round the first failure ends the run.
    errors.clear();
    if (!md5Library().isLoaded()) {
        errors.push_back("the MD5 library is not loaded");
        return false;
    }
    if (options.baseUrls.empty()) errors.push_back("no base URL for updates.txt");
    for (const std::string& url : options.baseUrls) {
        // updates.txt holds one URL on each line, so a line break inside one would split it into
        // two entries.
        if (!isUrl(url) || url.size() > kMaxBaseUrl ||
            url.find_first_of(" \t\r\n") != std::string::npos) {
            errors.push_back("base URL " + url + ": not a URL the client takes (at most " +
                             std::to_string(kMaxBaseUrl) + " bytes, no blanks)");
        }
    }
    std::error_code error;
    // Resolved fully, as the walk tells links that leave the folder by comparing their real paths
    // with this one.
    const fs::path root = fs::canonical(options.buildFolder, error);
    if (error || !fs::is_directory(root)) {
        errors.push_back("build folder " + options.buildFolder + ": not a folder");
        return false;
    }
    const fs::path target = fs::absolute(options.releaseFolder, error).lexically_normal();
    // With a trailing slash the last part of a path is empty, so "out/rel/" takes its name from
    // the parent path. Both "out/rel" and "out/rel/" give the name rel.
    const fs::path outName = target.has_filename() ? target.filename() : target.parent_path().filename();
    const fs::path releasePath = target.has_filename() ? target : target.parent_path();
    // The release does not exist yet and cannot be resolved itself, so its parent is resolved and
    // the name added to it afterwards.
    const fs::path parent = fs::canonical(releasePath.parent_path(), error);
    if (error || !fs::is_directory(parent)) {
        errors.push_back("release folder " + options.releaseFolder + ": its parent is not a folder");
        return false;
    }
    const fs::path release = parent / outName;
    // Looks at the entry itself, so a symbolic link that leads nowhere also counts as existing.
    if (fs::exists(fs::symlink_status(release, error))) {
        errors.push_back("release folder " + release.string() + ": exists already");
    }
    // A release inside the build folder would be taken for game files by the next run over the
    // same build.
    if (isWithin(root, release)) {
        errors.push_back("release folder " + release.string() + ": inside the build folder");
    }
    // Key files are looked for before any work, so a mistyped path shows at once and not after all
    // the files have been digested.
    if (!fs::is_regular_file(options.privateKey, error)) {
        errors.push_back("signing key " + options.privateKey + ": not found");
    }
    for (const std::string& key : options.moreReleaseKeys) {
        if (!fs::is_regular_file(key, error)) errors.push_back("release signing key " + key + ": not found");
    }
    if (!options.releaseKey.empty() && !fs::is_regular_file(options.releaseKey, error)) {
        errors.push_back("release signing key " + options.releaseKey + ": not found");
    }
    if (!options.timestampKey.empty() && !fs::is_regular_file(options.timestampKey, error)) {
        errors.push_back("timestamp key " + options.timestampKey + ": not found");
    }
    std::map<std::string, fs::path> roots;
    gatherRoots(options, roots, errors);
    // Either option alone turns signing on, so giving one without the other is reported below
    // instead of leaving the programs unsigned unnoticed.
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
    // When this is empty, sequenceFor has added an error, so the run ends before the value is
    // used.
    const std::optional<std::int64_t> sequence = sequenceFor(options, errors);
    // The releases patched from: the previous one first, each folder once.
    std::vector<OldRelease> olds;
    std::vector<std::string> oldFolders;
    if (!options.previousRelease.empty()) oldFolders.push_back(options.previousRelease);
    for (const std::string& folder : options.patchFrom) {
        // Folders are compared as they are spelled. One folder written in two ways is read twice,
        // and makeForms then drops the doubled jobs.
        if (std::find(oldFolders.begin(), oldFolders.end(), folder) == oldFolders.end()) {
            oldFolders.push_back(folder);
        }
    }
    for (const std::string& folder : oldFolders) {
        std::string problem;
        if (auto old = readOldRelease(folder, problem)) {
            olds.push_back(std::move(*old));
        } else {
            errors.push_back(problem);
        }
    }
    if (options.expires && *options.expires <= static_cast<std::int64_t>(std::time(nullptr))) {
        errors.push_back("expiry " + formatUtcTime(*options.expires) + ": already past");
    }
    // The walk and the steps after it rely on the root, the old releases and the sequence, so no
    // problem may be carried past this point.
    if (!errors.empty()) return false;

    std::vector<SourceFile> files;
    BuildWalk(root, files, errors);
    std::vector<Package> packages;
    assignPackages(options, files, packages, errors);
    checkLetterCase(files, packages, errors);
    // Signing changes this entry through the iterator later, so nothing may be added to or removed
    // from `files` in between.
    const auto loginClient = std::find_if(files.begin(), files.end(), [](const SourceFile& f) {
        return f.relative == kLoginClientName;
    });
    if (loginClient == files.end()) {
        errors.push_back(std::string("the build holds no ") + kLoginClientName);
    } else if (windowsSigning && !isPortableExecutable(loginClient->source.string())) {
        errors.push_back(loginClient->relative + ": not a Windows program (no PE header), which Authenticode cannot sign");
    }
    if (!errors.empty()) return false;

    // From the moment its path is set, each return below removes the folder with all it holds.
    TemporaryFolder temporary;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && temporary.path.empty(); ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        // Lies beside the final folder, so the closing rename stays within one directory. The
        // leading dot hides it in ordinary listings.
        const fs::path candidate = parent / ("." + outName.string() + ".publishing-" + suffix);
        // create_directory returns false when the name is taken, so another suffix is tried and a
        // folder of some other run is never shared.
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
        // Needed because digestFile reads the time from `source`, which becomes the signed copy
        // below.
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
        // From here the signed copy stands for the build's file. `inRelease` keeps digestAll from
        // copying it onto itself, which would fail as the file exists.
        file.source = signedCopy;
        file.size = size;
        file.inRelease = true;
    }

    if (progress != nullptr) {
        std::uint64_t bytes = 0;
        // Summed after the signing, which changes the login client's size; the total then matches
        // the bytes that digestFile will count.
        for (const SourceFile& file : files) bytes += file.size;
        progress->bytesTotal = bytes;
        progress->filesTotal = files.size();
    }

    // hardware_concurrency may return 0 when the number of cores is not known, and at least one
    // thread is needed.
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
        // The key may hold folders: data/maps.zip needs data/ in the release, which no plain file
        // may have created.
        const fs::path archive = temporary.path / package.key;
        fs::create_directories(archive.parent_path(), error);
        std::string problem;
        // Members are read again from the build, after digestAll took the digests listed as the
        // package's content. A file that changed in between would no longer match its entry.
        if (!writePackage(archive.string(), members, problem) ||
            !digestFile(archive, {}, package.digest, nullptr, problem)) {
            errors.push_back(problem);
            return false;
        }
    }

    std::map<std::string, Forms> forms;
    // Has to follow digestAll: the names of the forms are made of the files' MD5s, and the forms
    // are made from the copies in the release.
    if ((options.patches && !olds.empty()) || options.packed) {
        if (!makeForms(options, files, olds, temporary.path, threads, progress, forms, errors)) return false;
    }

    // The login client's signature is a game file too: the client fetches it with the program.
    std::map<std::string, FileDigest> extra;
    std::string problem;
    const fs::path login = temporary.path / kLoginClientName;
    const std::string loginSignature = std::string(kLoginClientName) + ".sig";
    // The signature covers the exact bytes of the file, so the login client must not change from
    // here on. Its signature file is then digested for the file list like a game file.
    if (!signing::signFile(login.string(), options.privateKey, problem) ||
        !digestFile(temporary.path / loginSignature, {}, extra[loginSignature], nullptr, problem)) {
        errors.push_back(problem);
        return false;
    }
    if (!options.installer.empty()) {
        const fs::path installer = temporary.path / kInstallerName;
        // digestFile serves only to copy the installer here; the digest goes unused, as the file
        // list has no entry for it.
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
    // The file list needs every digest and form, so it is built only now, after the last of them.
    const std::pair<const char*, std::string> lists[] = {
        {kUpdateListRemoteName, std::move(updateList)},
        {kFileListRemoteName, fileListDocument(files, packages, extra, forms)},
    };
    for (const auto& [name, text] : lists) {
        // The compressed twin a host may serve instead (nginx's gzip_static, a CDN).
        const std::optional<std::string> twin = gzipList(text);
        // Text and twin are made from one string, so a host may serve either with the same
        // content.
        if (!twin || !writeText(temporary.path / name, text) ||
            !writeText(temporary.path / listGzipName(name), *twin)) {
            errors.push_back("cannot write the file lists in " + temporary.path.string());
            return false;
        }
    }
    const std::string& releaseKey = options.releaseKey.empty() ? options.privateKey : options.releaseKey;
    // The order is kept, with the first release key in front, as signListFile gets the whole list
    // of keys.
    std::vector<std::string> releaseKeys{releaseKey};
    releaseKeys.insert(releaseKeys.end(), options.moreReleaseKeys.begin(), options.moreReleaseKeys.end());
    // Runs after both lists are written, since signListFile is given the files' paths. Both lists
    // get the same sequence and expiry.
    for (const char* list : {kUpdateListRemoteName, kFileListRemoteName}) {
        if (!signing::signListFile((temporary.path / list).string(), list, *sequence,
                                   options.expires, releaseKeys, problem)) {
            errors.push_back(problem);
            return false;
        }
    }
    const std::int64_t now = std::time(nullptr);
    // An explicit value wins. Without a previous release the present time in seconds serves as the
    // sequence; otherwise signing derives it from the previous release and the present time.
    const std::int64_t timestampSequence =
        options.timestampSequence.value_or(options.previousRelease.empty()
                                               ? now
                                               : signing::nextTimestampSequence(options.previousRelease, now));
    // Comes after the lists are written and signed, as timestamp.txt describes them. Its key falls
    // back on the release key, which itself falls back on the signing key.
    if (!signing::writeTimestamp(temporary.path.string(), timestampSequence,
                                 options.timestampExpires.value_or(now + signing::kTimestampLifetime),
                                 options.timestampKey.empty() ? releaseKey : options.timestampKey, problem)) {
        errors.push_back(problem);
        return false;
    }
    for (const auto& [name, path] : roots) {
        // Without further options copy_file refuses to overwrite, so a root cannot replace a file
        // already in the release.
        fs::copy_file(path, temporary.path / name, error);
        if (error) {
            errors.push_back("cannot copy the root " + path.string() + ": " + error.message());
            return false;
        }
    }

    // Readable by a web server running as another user.
    fs::permissions(temporary.path,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
    // The last point at which an interrupt still stops the release; once renamed, it is made.
    if (stopHere()) return false;
    // Tested again because much time may have passed since the first look, and a rename can
    // silently replace an empty folder on POSIX systems.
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
    // Set only after the rename has worked, so a failed one still has the temporary folder
    // removed.
    temporary.keep = true;
    if (progress != nullptr && !options.previousRelease.empty()) {
        // The previous release is in front because its folder was listed first, and failing to
        // read it would have ended the run earlier.
        countOneBehind(olds.front(), files, packages, extra, forms, *progress);
    }
    return true;
}

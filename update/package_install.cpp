#include "update/package_install.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "common/debug_log.h"
#include "platform/file_state.h"
#include "platform/file_system.h"
#include "platform/sha256_stream.h"
#include "transfer/file_md5.h"
#include "transfer/game_folder.h"
#include "transfer/game_path_rule.h"
#include "transfer/md5_library.h"
#include "transfer/md5_stream.h"

namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
    // zip_discard closes the archive without writing anything back, which fits an archive opened
    // read-only.
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
    void operator()(zip_file_t* member) const noexcept { zip_fclose(member); }
};
using MemberPtr = std::unique_ptr<zip_file_t, MemberCloser>;

// File type bits of a member's Unix mode, kept in the high half of its external attributes.
constexpr std::uint32_t kTypeMask = 0170000;
// Unix modes are octal: a plain file with mode 0100644 gives 0100000 under the mask.
constexpr std::uint32_t kRegularFile = 0100000;

std::string withSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Creates the folders between the game folder and the member `relative` (slash-separated).
// False when one of them is a link or not a folder: nothing is ever written through a link.
bool prepareFolders(const std::string& gameFolder, const std::string& relative) {
    // Each slash ends one folder name, so "data/maps/a.map" checks "data", then "data/maps", and
    // never the file itself. A name without a slash needs no folder.
    std::size_t cut = 0;
    while ((cut = relative.find('/', cut)) != std::string::npos) {
        const fs::path folder = platform::toFilesystemPath(gameFolder + relative.substr(0, cut));
        ++cut;
        std::error_code error;
        // symlink_status looks at the entry itself; status would follow a link and report the
        // folder behind it.
        const fs::file_status status = fs::symlink_status(folder, error);
        if (fs::is_symlink(status)) return false;
        if (fs::is_directory(status)) continue;
        if (fs::exists(status)) return false;
        // create_directory also returns false when the folder has appeared since the check above,
        // for example through another thread. Looking again accepts a real folder and still
        // refuses a link.
        if (!fs::create_directory(folder, error) &&
            !fs::is_directory(fs::symlink_status(folder, error))) {
            return false;
        }
    }
    return true;
}

// One member between unpacking and renaming. An empty temporary means the file has been put in
// place and there is nothing left to delete.
struct Unpacked {
    std::string temporary;
    std::string target;
    const ContentFile* listed = nullptr;
    std::optional<std::array<unsigned char, 16>> md5;  // when checked against the manifest
};

class PackageInstall {
public:
    PackageInstall(std::string_view gameFolder,
                   const std::unordered_map<std::string, ContentFile>& content)
        : gameFolder_(gameFolder) {
        // Keyed by the file's path with forward slashes, not by the manifest's key, so that
        // archive names can be looked up directly. The pointers lead into the caller's map, which
        // must outlive this object.
        for (const auto& [key, file] : content) listed_.emplace(withSlashes(file.path), &file);
    }

    ~PackageInstall() {
        for (const Unpacked& file : unpacked_) {
            if (!file.temporary.empty()) platform::deleteFile(file.temporary);
        }
    }

    bool run(std::string_view archivePath, std::vector<WrittenFile>* written) {
        if (gameFolder_.empty()) return fail("no game folder");
        if (!md5Library().isLoaded()) return fail("no MD5 library to check members with");
        int error = 0;
        // ZIP_CHECKCONS makes libzip run extra consistency checks on the archive and refuse to
        // open it when they fail.
        ArchivePtr archive(zip_open(std::string(archivePath).c_str(), ZIP_RDONLY | ZIP_CHECKCONS,
                                    &error));
        if (!archive) return fail("not a readable zip archive");
        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        for (zip_int64_t index = 0; index < count; ++index) {
            if (!unpackMember(archive.get(), static_cast<zip_uint64_t>(index))) return false;
        }
        // unpackMember admits only listed paths to seen_, so finding every listed path there means
        // that both sets are equal.
        for (const auto& [path, file] : listed_) {
            if (!seen_.count(path)) return fail("listed file missing from the archive: " + path);
        }
        for (Unpacked& file : unpacked_) {
            platform::setNormalAttributes(file.target);
            if (!platform::renameFile(file.temporary, file.target)) {
                return fail("cannot put in place: " + file.target);
            }
            // The name is cleared once the rename has succeeded, so the destructor passes over
            // this entry.
            file.temporary.clear();
            // The state is read after the rename, so it describes the file under its final name.
            // Members without a usable manifest digest are installed but not reported.
            const auto state = platform::regularFileState(file.target);
            if (written != nullptr && state && file.md5) {
                written->push_back({file.listed->path, *state, *file.md5});
            }
        }
        return true;
    }

    const std::string& reason() const { return reason_; }

private:
    bool fail(std::string why) {
        reason_ = std::move(why);
        return false;
    }

    bool unpackMember(zip_t* archive, zip_uint64_t index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE)) {
            return fail("unreadable member entry");
        }
        const std::string name = stat.name;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
            return fail("unreadable member attributes: " + name);
        }
        const std::uint32_t type = system == ZIP_OPSYS_UNIX ? (attributes >> 16) & kTypeMask : 0;
        const bool folderEntry = !name.empty() && (name.back() == '/' || name.back() == '\\');
        // Folders come into being with the files below them.
        if (folderEntry && stat.size == 0 && (type == 0 || type == 0040000 || type == kRegularFile)) {
            return true;
        }
        if (type != 0 && type != kRegularFile) return fail("member is not a plain file: " + name);
        const std::string path = withSlashes(name);
        if (const char* problem = gamePathProblem(name)) {
            return fail("member name refused, it " + std::string(problem) + ": " + name);
        }
        if (const std::string* first = names_.take(path)) {
            return fail("member is " + *first + " in another letter case: " + name);
        }
        if (isDigestRecordPath(name)) return fail("member takes the digest record's name: " + name);
        const auto listed = listed_.find(path);
        if (listed == listed_.end()) return fail("member not listed in the manifest: " + name);
        if (!seen_.insert(path).second) return fail("member twice in the archive: " + name);
        const ContentFile& expected = *listed->second;
        if (expected.len < 0 || stat.size != static_cast<zip_uint64_t>(expected.len)) {
            return fail("member size differs from the manifest: " + name);
        }
        if (!prepareFolders(gameFolder_, path)) {
            return fail("a link or file stands where a folder belongs: " + name);
        }
        const std::string target = gameFolder_ + path;
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(platform::toFilesystemPath(target), error))) {
            return fail("a folder stands where the member belongs: " + name);
        }
        Unpacked file{target + std::string(kUnpackSuffix), target, &expected, std::nullopt};
        // A stale temporary (or a link planted under its name) goes first; "x" never opens an
        // existing name, so nothing is written through a link.
        platform::deleteFile(file.temporary);
        platform::FilePtr out = platform::openFile(file.temporary, "wbx");
        if (!out) return fail("cannot write " + file.temporary);
        unpacked_.push_back(file);
        Unpacked& kept = unpacked_.back();

        MemberPtr member(zip_fopen_index(archive, index, 0));
        if (!member) return fail("cannot read member: " + name);
        Md5Stream digest(md5Library());
        std::optional<platform::Sha256Stream> sha256;  // in the same pass, when stated
        if (!expected.sha256.empty()) sha256.emplace();
        std::vector<char> buffer(64 * 1024);
        std::uint64_t written = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(member.get(), buffer.data(), buffer.size());
            if (n < 0) return fail("damaged member: " + name);
            if (n == 0) break;
            written += static_cast<std::uint64_t>(n);
            // The stored size is the archive's word only: never write beyond what was promised.
            if (written > static_cast<std::uint64_t>(expected.len)) {
                return fail("member longer than the manifest says: " + name);
            }
            digest.feed(buffer.data(), static_cast<std::size_t>(n));
            if (sha256) sha256->feed(buffer.data(), static_cast<std::size_t>(n));
            if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) !=
                static_cast<std::size_t>(n)) {
                return fail("cannot write " + file.temporary);
            }
        }
        if (std::fflush(out.get()) != 0 || std::ferror(out.get())) {
            return fail("cannot write " + file.temporary);
        }
        out.reset();
        if (written != static_cast<std::uint64_t>(expected.len)) {
            return fail("member size differs from the manifest: " + name);
        }
        // No digest in the manifest: not checked, as for a fetched file.
        const std::string wanted = md5TextOf(expected.md5);
        if (!wanted.empty()) {
            if (digest.finish() != wanted) {
                return fail("member digest differs from the manifest: " + name);
            }
            // Checked with the MD5, as a fetched file's is.
            if (sha256 && sha256->finish() != expected.sha256) {
                return fail("member SHA-256 differs from the manifest: " + name);
            }
            kept.md5 = digestBytes(wanted);
        }
        return true;
    }

    std::string gameFolder_;
    std::unordered_map<std::string, const ContentFile*> listed_;
    std::vector<Unpacked> unpacked_;
    std::unordered_set<std::string> seen_;
    GamePathNames names_;
    std::string reason_;
};

}  // namespace

bool installPackage(std::string_view gameFolder, std::string_view archivePath,
                    const std::unordered_map<std::string, ContentFile>& content,
                    std::string* reason, std::vector<WrittenFile>* written) {
    // The temporaries of a failed run are deleted when this object goes out of scope, after its
    // reason has been copied out.
    PackageInstall install(gameFolder, content);
    const bool installed = install.run(archivePath, written);
    if (!installed) {
        debugLog("installPackage %s: %s\n", std::string(archivePath).c_str(),
                 install.reason().c_str());
        if (reason != nullptr) *reason = install.reason();
    }
    return installed;
}

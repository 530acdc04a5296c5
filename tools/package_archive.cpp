/*
 * Writes a zip archive from a list of files and leaves the real work to the final zip_close: until
 * then each member is just registered as a source and marked as a plain Unix file. The open
 * archive sits in a unique_ptr, so an early return discards it without writing anything.
 */
#include "tools/package_archive.h"

#include <zip.h>

#include <cstdio>
#include <memory>

namespace {

struct ArchiveDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};

// A plain file, readable by everyone, in the Unix mode bits of a member's external attributes.
constexpr zip_uint32_t kPlainFileAttributes = 0100644u << 16;

}  // namespace

bool writePackage(const std::string& archivePath, const std::vector<PackageMember>& members,
                  std::string& error) {
    int code = 0;
    // ZIP_EXCL makes an existing file an error, so nothing is overwritten.
    std::unique_ptr<zip_t, ArchiveDiscard> archive(
        zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        error = "cannot create " + archivePath + ": " + zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        return false;
    }
    for (const PackageMember& member : members) {
        zip_source_t* source = zip_source_file(archive.get(), member.source.c_str(), 0, -1);
        if (source == nullptr) {
            error = "cannot read " + member.source + ": " + zip_strerror(archive.get());
            return false;
        }
        const zip_int64_t index =
            zip_file_add(archive.get(), member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes ownership of the source only when it succeeds; after a failure it
            // must be freed here.
            zip_source_free(source);
            error = "cannot add " + member.name + ": " + zip_strerror(archive.get());
            return false;
        }
        if (zip_file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, kPlainFileAttributes) != 0) {
            error = "cannot mark " + member.name + ": " + zip_strerror(archive.get());
            return false;
        }
    }
    // The members are read only now, when the archive is written.
    if (zip_close(archive.get()) != 0) {
        error = "cannot write " + archivePath + ": " + zip_strerror(archive.get());
        std::remove(archivePath.c_str());
        return false;
    }
    // A successful zip_close has freed the archive, so the deleter must not touch it again; after
    // a failed one the deleter still discards it.
    archive.release();
    return true;
}

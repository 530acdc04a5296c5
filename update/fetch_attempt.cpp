#include "update/fetch_attempt.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

#include "platform/file_state.h"
#include "platform/file_system.h"
#include "transfer/file_md5.h"
#include "transfer/game_folder.h"
#include "transfer/local_files.h"
#include "transfer/md5_library.h"
#include "update/disk_space.h"
#include "update/download_phase.h"
#include "update/download_scheduler.h"
#include "update/leftovers.h"
#include "update/package_install.h"
#include "update/partial_note.h"

namespace {

// True when some entry of the list names a file below the folder `path`.
bool listNamesAFileBelow(const std::vector<DownloadEntry>& list, std::string_view path) {
    const std::vector<std::string_view> folder = gamePathParts(path);
    for (const DownloadEntry& other : list) {
        const std::vector<std::string_view> parts = gamePathParts(other.path);
        if (parts.size() > folder.size() && std::equal(folder.begin(), folder.end(), parts.begin())) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Puts a fetched and verified file in place of the old one. A folder of the same name (a
// release turned it into a file) is removed first, unless the list still names a file inside it.
// A file that cannot be put in place is a local failure that no retry mends. A new version of a
// program (the loader the shortcut starts, say) stays a program: a fetched file arrives without
// execute permission, so it takes that of the file it replaces.
Attempt installFetchedFile(const std::vector<DownloadEntry>& list, const DownloadEntry& entry,
                           const std::string& partial, const std::string& target,
                           const std::string& checkedDigest, FetchContext& context) {
    const auto old = platform::fileAttributes(target);
    if (old && old->executable) platform::markExecutable(partial);
    platform::setNormalAttributes(target);
    bool placed = platform::renameFile(partial, target);
    if (!placed) {
        const int renameError = errno;
        const auto inTheWay = platform::fileAttributes(target);
        if (inTheWay && inTheWay->isFolder && !listNamesAFileBelow(list, entry.path) &&
            removeFolderTree(target)) {
            placed = platform::renameFile(partial, target);
        } else {
            errno = renameError;
        }
    }
    if (!placed) {
        const bool refused = platform::isNotWritableError(errno);
        platform::deleteFile(partial);
        return refused ? Attempt::NotWritable : Attempt::Permanent;
    }
    const auto state = platform::regularFileState(target);
    const auto md5 = digestBytes(checkedDigest);
    if (state && md5) context.written.push_back({entry.path, *state, *md5});
    return Attempt::Fetched;
}

namespace {

// A fetched and checked package is unpacked into the game folder and then deleted; a package
// that does not unpack cleanly is a wrong body, unless its members did not fit on the disk.
Attempt unpackFetchedPackage(const DownloadEntry& entry, const std::string& archive,
                             FetchContext& context) {
    const std::string game = getGameFolder();
    const bool unpacked = installPackage(game, archive, entry.content, nullptr, &context.written);
    platform::deleteFile(archive);
    if (unpacked) return Attempt::Fetched;
    DownloadEntry members = entry;
    members.expectedSize = 0;
    const auto space = platform::diskSpace(game);
    const bool fits = !space || space->available >= spaceNeeded({members}, space->blockSize);
    return fits ? Attempt::Permanent : Attempt::DiskFull;
}

}  // namespace

bool FetchContext::stopping() const { return scheduler != nullptr && scheduler->stopping(); }

bool FetchContext::pause(std::chrono::milliseconds pause) const {
    if (scheduler != nullptr) return scheduler->pause(pause);
    std::this_thread::sleep_for(pause);
    return true;
}

Attempt fetchOnce(const std::vector<DownloadEntry>& list, const DownloadEntry& entry,
                  const std::string& base, const std::string& address, const std::string& target,
                  ResumableBody& resume, FetchContext& context) {
    std::optional<BackgroundMd5>& digester = context.digester;
    // Beside the target, so the final rename stays on one file system.
    const std::string partial = target + std::string(kPartialSuffix);
    const std::string wantedDigest = md5TextOf(entry.expectedMd5);
    const PartialNote purpose = partialNoteFor(address, entry.expectedMd5, entry.expectedSize);
    const bool checkSize = entry.expectedSize > 0;
    const bool checkDigest = !wantedDigest.empty() && md5Library().isLoaded();
    // The SHA-256 goes with the MD5: a body whose MD5 is checked has its SHA-256 checked too, when
    // the manifest states one, so a twin with the same MD5 is refused as a wrong body is.
    const bool checkSha256 = checkDigest && !entry.expectedSha256.empty();
    if (checkDigest && !digester) digester.emplace(md5Library());
    BackgroundMd5* digest = nullptr;  // set once this attempt's body has started
    std::uint64_t received = 0;
    std::uint64_t arrived = 0;  // in this attempt
    bool oversized = false;
    // A body whose size nobody promised may not fill the disk: it stops once it has taken all
    // the room there was when it began.
    std::optional<std::uint64_t> room;
    if (!checkSize) {
        if (const auto space = platform::diskSpace(getGameFolder())) room = space->available;
    }
    bool outOfRoom = false;
    // The host announced more than the room: a real want of room, known before a byte is stored.
    bool announcedBeyondRoom = false;
    const auto tooLong = [&] {
        // A host that sends more than promised could fill the disk: stop at the first byte over.
        oversized = checkSize && received > static_cast<std::uint64_t>(entry.expectedSize);
        outOfRoom = room && arrived > *room;
        return oversized || outOfRoom;
    };
    resume.announced = -1;  // until this attempt's body starts
    resume.onBodyStart = [&](std::uint64_t offset) {
        received = offset;
        announcedBeyondRoom =
            room && resume.announced > 0 && static_cast<std::uint64_t>(resume.announced) > *room;
        if (announcedBeyondRoom || tooLong()) return false;
        notePartialBody(partial, purpose, resume.validator, offset);  // a later run may continue it
        if (!checkDigest) return true;
        digest = &*digester;
        digest->restart(checkSha256);
        return offset == 0 || digest->feedFile(partial, offset);
    };
    const BodyObserver observer = [&](const char* data, std::size_t size) {
        received += size;
        arrived += size;
        if (tooLong() || context.stopping()) return false;
        if (digest) digest->feed(data, size);
        return true;
    };

    std::int64_t contentLength = 0;
    DownloadFailure failure = DownloadFailure::None;
    const DownloadResult result =
        downloadFileReporting(base, address, partial, reportDownloadProgress, &contentLength,
                              &failure, observer, &resume);
    resume.onBodyStart = nullptr;  // it refers to this attempt's locals
    const auto discard = [&] {
        dropPartialFile(partial);
        resume.validator.clear();
    };
    if (result != 0) {
        // A body that nobody gave a size for and that outgrew its room (the room it was given,
        // or all the disk had) is the host's, which sends without end: a wrong body.
        const bool sizeStated = checkSize || resume.announced >= 0;
        if (outOfRoom || (failure == DownloadFailure::DiskFull && !sizeStated)) {
            discard();
            return Attempt::Permanent;
        }
        if (failure == DownloadFailure::DiskFull || announcedBeyondRoom) {
            // Another try may fit once this attempt's part is gone, unless the disk stays full.
            discard();
            const auto announced = static_cast<std::uint64_t>(std::max<std::int64_t>(resume.announced, 0));
            context.arrivedBeforeFull = checkSize ? 0 : std::max(arrived, announced);
            return Attempt::DiskFull;
        }
        if (failure == DownloadFailure::NotWritable) {
            discard();
            return Attempt::NotWritable;
        }
        if (failure == DownloadFailure::Permanent || oversized) {
            discard();
            return Attempt::Permanent;
        }
        if (resume.validator.empty()) {
            discard();
            return Attempt::Retry;
        }
        return arrived > 0 ? Attempt::Interrupted : Attempt::Retry;
    }
    const bool matches =
        (!checkSize || static_cast<std::int64_t>(received) == entry.expectedSize) &&
        (!checkDigest || (digest != nullptr && digest->finish() == wantedDigest &&
                          (!checkSha256 || digest->finishedSha256() == entry.expectedSha256)));
    if (!matches) {
        discard();
        return Attempt::Permanent;
    }
    dropPartialNote(partial);  // checked: from here on it is placed or gone, never continued
    if (context.takeBody) return context.takeBody(partial);
    if (entry.package) return unpackFetchedPackage(entry, partial, context);
    return installFetchedFile(list, entry, partial, target, checkDigest ? wantedDigest : "",
                              context);
}

#pragma once
// One attempt at one entry of the download list: the body fetched into "<file>.part" beside the
// target, checked against what the manifest promised while it arrives (no byte beyond "len"
// reaches the disk; the MD5 runs on a digest thread beside the transfer), and only then put in
// place (a package unpacked). Nothing unchecked is ever put in place. Runs on one fetching
// thread; each such thread has its own context.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "manifest/digest_record.h"
#include "transfer/background_md5.h"
#include "transfer/http_download.h"
#include "update/download_entry.h"

class DownloadScheduler;
struct UpdateState;

enum class Attempt;

// What the attempts of one fetching thread keep between files.
struct FetchContext {
    std::optional<BackgroundMd5> digester;  // one digest thread for all of them, started on need
    std::vector<WrittenFile> written;       // what they put in place, checked against a digest
    // When several threads fetch at once: the scheduler and this thread's number in it. None: the
    // phase's own thread fetches one file after another.
    DownloadScheduler* scheduler = nullptr;
    std::size_t worker = 0;
    // The state whose status a transfer on this thread reports (reportDownloadProgress).
    const UpdateState* state = nullptr;
    // Why this thread's last entry failed: a disk too full for it, or a game folder that may not
    // be written (else the host, the network or the body), and what a body of unknown size
    // needed when the disk ran full.
    bool diskFull = false;
    bool notWritable = false;
    std::uint64_t arrivedBeforeFull = 0;
    // When set, a body that arrived and matched its entry is handed to it (the file at the given
    // path is then its own) instead of being put in place: a patch or packed copy becomes the
    // file it stands for (update/form_fetch.h). What it returns is the attempt's outcome.
    std::function<Attempt(const std::string& body)> takeBody;

    // True once the phase is to end without this thread's file (another file failed for good).
    bool stopping() const;
    // Waits `pause` before the next attempt; false (at once) when the phase is to end.
    bool pause(std::chrono::milliseconds pause) const;
};

enum class Attempt {
    Fetched,
    Retry,
    Interrupted,  // broke off after new bytes arrived; they are kept for the next attempt
    Permanent,
    DiskFull,     // the body did not fit on the disk; nothing of it is kept
    NotWritable,  // the game folder let nothing be made or put in place; nothing is kept
};

// Fetches `address` from `base` into `target`'s partial file and, when it matches `entry`, puts
// it in place. What the manifest does not really state (a "len" of 0 or less, an "md5" that is
// not 32 hexadecimal digits) is not checked; a "sha256" is checked, in the same pass, wherever the
// MD5 is, and a mismatch of either is the same wrong body. A body of unknown "len" is given the
// room the disk has when the attempt begins: one whose announced length exceeds it is DiskFull
// before a byte is stored; one sent without a length that goes past it (or runs the disk full) is
// the host's fault, Permanent, as a wrong body is. A transfer that breaks off keeps its partial file
// when the host can send the rest (`resume` remembers how), so the next attempt asks only for
// that; the check then covers the kept part as well. A file checked against its digest and put in
// place goes into the context's written files. `list` is the whole download list: a folder in
// the way of the target is removed unless the list names a file below it.
Attempt fetchOnce(const std::vector<DownloadEntry>& list, const DownloadEntry& entry,
                  const std::string& base, const std::string& address, const std::string& target,
                  ResumableBody& resume, FetchContext& context);

// Puts the checked file `partial` in place of `target` (the file of `entry`), as fetchOnce does:
// a folder in the way goes unless `list` names a file below it, a program stays one, and the
// file goes into the context's written files with `checkedDigest` (when not empty). Permanent
// (the partial file deleted) when it cannot be put in place; NotWritable when that is for want
// of permission (platform::isNotWritableError).
Attempt installFetchedFile(const std::vector<DownloadEntry>& list, const DownloadEntry& entry,
                           const std::string& partial, const std::string& target,
                           const std::string& checkedDigest, FetchContext& context);

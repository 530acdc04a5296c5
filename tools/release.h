#pragma once
// Making a release: from a game build folder, the folder an update host serves as its
// "/pc-update": every game file at its relative path, the packages (zip archives), the file list
// "loginFiles.txt", the update list "updates.txt", the installer "vorlInstall.exe" when given,
// detached signatures for "Login.exe" and the installer (and, when asked, their Authenticode
// signatures for Windows clients), the signatures of the two lists
// ("updates.txt.sig", "loginFiles.txt.sig", and "<list>.sigs" with several release keys) with the
// release's sequence, the timestamp "timestamp.txt" and the roots of trust "root.<N>.txt"
// (manifest/timestamp_document.h, manifest/root_document.h), and the lists' gzip twins
// ("updates.txt.gz", "loginFiles.txt.gz", manifest/list_gzip.h) that a host may serve instead.
//
// Game file names are checked by the client's own rule (transfer/game_folder.h) and more: a name
// the client would refuse or read as another name is refused, and so is a symbolic link that
// leads out of the build folder. The release is written into a fresh temporary folder beside the
// target and renamed into place only when complete, so a host never serves half a release and a
// failure leaves no target folder. Nothing throws.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/patch_maker.h"

struct ReleaseOptions {
    std::string buildFolder;
    std::string releaseFolder;          // must not exist yet; its parent must
    std::vector<std::string> baseUrls;  // "updates.txt", in order; at least one
    // Folders of the build (relative, "/" between parts) whose files go into one package each,
    // "<folder>.zip", instead of being published one by one.
    std::vector<std::string> packages;
    std::string installer;   // copied in as "vorlInstall.exe" and signed; empty: none
    std::string privateKey;  // PEM PKCS#8 Ed25519 key (tools/signing.h)
    // With both, the programs the client starts ("Login.exe", the installer) get an Authenticode
    // signature (tools/authenticode.h) before anything else is made of them: the file list's
    // "md5" and "len" and the detached signatures are those of the signed files, and each must
    // be a Windows program. Either alone is refused.
    std::string windowsCertificate;  // PEM
    std::string windowsKey;          // PEM, unencrypted
    std::string osslsigncode;        // the signing tool; empty: osslsigncode on PATH
    // Signs the two lists; empty: `privateKey` does. Its signature is "<list>.sig", the form every
    // build reads.
    std::string releaseKey;
    // More release keys (a root's threshold above one, or a key being rotated in): with any, the
    // lists also get "<list>.sigs" by every key (manifest/list_signature.h).
    std::vector<std::string> moreReleaseKeys;
    // Signs "timestamp.txt" (manifest/timestamp_document.h); empty: the release key does.
    std::string timestampKey;
    // The timestamp's sequence; none: the time in seconds, or one more than the previous
    // release's timestamp when that is not lower.
    std::optional<std::int64_t> timestampSequence;
    // When the timestamp expires; none: a week from now.
    std::optional<std::int64_t> timestampExpires;
    // Root documents ("root.<N>.txt", made by `sign root`) to serve beside the lists; the
    // previous release's are carried over too, since a client walks every version after its own.
    std::vector<std::string> roots;
    // The release's sequence, which must be greater than that of every release players took
    // before. Without it, one more than the highest in `previousRelease`'s list signatures; with
    // both, it must be greater than that. One of the two is required.
    std::optional<std::int64_t> sequence;
    std::string previousRelease;
    std::optional<std::int64_t> expires;  // seconds since 1970 UTC; the lists are not taken then
    // Older releases whose players get patches: for every game file (not a package) whose bytes
    // differ from its version in `previousRelease` or in one of these, found by the paths and
    // digests of that release's own file list, "patches/<new md5>/<old md5>.zst", listed under
    // the file's "patches" when smaller than the file.
    std::vector<std::string> patchFrom;
    bool patches = true;
    // For every game file that compresses by at least a tenth, "packed/<md5>.zst", listed as its
    // "packed".
    bool packed = true;
    PatchShape patchShape;  // how patches are cut (tests use small segments)
    unsigned threads = 0;    // digest threads; 0: one per core
    // Set (from a signal handler or another thread) to end the run early, as a failure with
    // kReleaseInterrupted among the errors and nothing left behind. Checked between files and
    // every MiB read. May be null.
    const std::atomic<bool>* interrupt = nullptr;
};

inline constexpr const char* kReleaseInterrupted = "interrupted";

// Counters a progress display may read from any thread while a release is being made. The
// totals are set once the build folder has been walked, before the first byte is read.
struct ReleaseProgress {
    std::atomic<std::uint64_t> filesTotal{0};
    std::atomic<std::uint64_t> bytesTotal{0};
    std::atomic<std::uint64_t> filesDone{0};
    std::atomic<std::uint64_t> bytesDone{0};
    // Patches and packed copies to make, and the bytes of the files they are made of: set once
    // the files are digested.
    std::atomic<std::uint64_t> formsTotal{0};
    std::atomic<std::uint64_t> formBytesTotal{0};
    std::atomic<std::uint64_t> formsDone{0};
    std::atomic<std::uint64_t> formBytesDone{0};
    // Set at the end, with a previous release: what a player of that release fetches now (each
    // changed file by its patch, else its packed copy, else whole; packages whole), and what the
    // changed files would cost whole.
    std::atomic<std::uint64_t> oneBehindFetched{0};
    std::atomic<std::uint64_t> oneBehindWhole{0};
};

// Makes the release. The MD5 library must be loaded (loadMd5Library). True on success. False
// otherwise, with one line per problem in `errors` (every refused name is listed, each with the
// reason), and nothing left at `releaseFolder` or beside it. `progress` may be null.
bool makeRelease(const ReleaseOptions& options, ReleaseProgress* progress,
                 std::vector<std::string>& errors);

// The highest sequence in the list signatures of the release folder `release`; none, with
// `error` set, when it holds no readable one.
std::optional<std::int64_t> releaseSequence(const std::string& release, std::string& error);

// Why the client would refuse, or misread, the game file name `relative` ("/" between parts);
// empty when the name is fine.
std::string gameNameProblem(const std::string& relative);

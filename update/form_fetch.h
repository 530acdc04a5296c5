#pragma once
// The cheaper forms of a changed single file, tried before the file itself: its patch from the
// version in the game folder (by the MD5 the comparison computed), else its packed copy. Each
// form's body is fetched by the same attempt code as a file (update/fetch_attempt.h) into a
// partial file of its own beside the target ("<file>.patch.part", "<file>.packed.part"),
// ceilinged by the form's "len" and checked against its "md5" (and "sha256") while it arrives; then
// the file is rebuilt from it into "<file>.part", bounded by the file's "len", and put in place
// only when its size, MD5 and SHA-256 (when listed) are the manifest's. A form that the host refuses for good, whose body is wrong,
// that does not rebuild or rebuilds to other bytes is given up and the next one tried: nothing
// wrong is ever put in place and no form is tried twice. Runs on one fetching thread.

#include <cstdint>
#include <string_view>

#include "manifest/module_manifest.h"
#include "update/download_entry.h"
#include "update/fetch_attempt.h"

struct UpdateState;

// Suffixes of a form's body while it arrives, beside the game file.
inline constexpr std::string_view kPatchPartialSuffix = ".patch.part";
inline constexpr std::string_view kPackedPartialSuffix = ".packed.part";

// The form the download of `entry` tries first: the patch for its local MD5, else its packed
// copy; null when it has none it may use (a package, or a file whose size or MD5 the manifest
// does not state, cannot be checked once rebuilt, so it is fetched whole).
const FileForm* firstForm(const DownloadEntry& entry);

// The bytes the download of `entry` fetches when its first form serves: that form's "len", else
// the file's (0 when unknown).
std::int64_t bytesToFetch(const DownloadEntry& entry);

enum class FormFetch {
    Placed,     // the file is in place, checked
    NotPlaced,  // no form served: fetch the file whole
    Stopped,    // the phase is to end
};

// Tries the forms of `entry` from `state.currentBaseUrl`, in order. Transport failures and server
// errors are retried as for a file (without limit, with the same pauses); anything else gives the
// form up. Applying a patch or unpacking a copy takes one process-wide turn at a time, so the
// memory bound of transfer/file_patch.h holds for the whole phase.
FormFetch fetchForms(UpdateState& state, const DownloadEntry& entry, FetchContext& context);

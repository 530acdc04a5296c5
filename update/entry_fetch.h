#pragma once
// One entry of the download list fetched to the end: attempts (update/fetch_attempt.h) repeated
// by the retry policy until the file is in place, the failure is lasting, or the phase is to end.
// Runs on one fetching thread, with that thread's context.

#include <chrono>
#include <functional>
#include <string>

#include "update/download_entry.h"
#include "update/fetch_attempt.h"
#include "update/update_state.h"

// Pause before the next attempt of a failed transfer: half a second, doubling up to 15 seconds.
// After an attempt that brought new bytes the count starts again: the host is there and sending.
std::chrono::milliseconds retryPause(int failedAttempts);

// Failures that no retry can mend (a 4xx answer other than 408 and 429, a body that does not
// match the manifest, a fetched file that cannot be put in place) end the phase after this many
// attempts of one entry. A folder where a file belongs (a release turned a folder into a file)
// is removed with its contents, unless the list names a file below it.
inline constexpr int kPermanentFailureAttempts = 3;

enum class Retried {
    Fetched,
    GaveUp,   // a failure no retry mends came back too often (`context.diskFull`: the disk's;
              // `context.notWritable`: the game folder's, which may not be written)
    Stopped,  // the phase is to end
};

// The retry policy of one body: runs `attempt` until it fetches, until failures that no retry
// mends (Permanent, DiskFull, NotWritable) came back `lastingLimit` times, or until the phase is
// to end.
// Transport failures and server errors are retried without limit, `retryPause` apart (counted
// afresh after an attempt that brought new bytes). On GaveUp and Stopped the partial file
// `partial` and its note are gone.
Retried retryAttempts(FetchContext& context, int lastingLimit, const std::string& partial,
                      const std::function<Attempt()>& attempt);

// Fetches one entry from `state.currentBaseUrl`, retrying transport failures and server errors
// without limit. False when a failure that no retry can mend (the host refuses the file, the body
// is wrong, the file cannot be put in place, the disk is full: `context.diskFull` says which, the
// game folder may not be written: `context.notWritable`) came back kPermanentFailureAttempts
// times, or when the phase is to end (its partial file is then deleted). The folders above the
// file are made at every attempt.
bool fetchEntry(UpdateState& state, const DownloadEntry& entry, FetchContext& context);

// The installer is started only with a valid signature beside it, and no manifest lists that
// file, so it comes with the installer. Its failure is not the phase's (without it the start
// refuses the installer with the installer's own message), unless the disk is full or the game
// folder may not be written: false then.
bool fetchInstallerSignature(UpdateState& state, FetchContext& context);

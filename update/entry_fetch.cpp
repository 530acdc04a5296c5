#include "update/entry_fetch.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/file_signature.h"
#include "platform/file_system.h"
#include "transfer/game_folder.h"
#include "transfer/http_download.h"
#include "transfer/local_files.h"
#include "transfer/release_files.h"
#include "update/form_fetch.h"
#include "update/leftovers.h"
#include "update/partial_note.h"

std::chrono::milliseconds retryPause(int failedAttempts) {
    constexpr std::chrono::milliseconds first{500};
    constexpr std::chrono::milliseconds cap{15'000};
    std::chrono::milliseconds pause = first;
    for (int i = 1; i < failedAttempts && pause < cap; ++i) pause *= 2;
    return std::min(pause, cap);
}

Retried retryAttempts(FetchContext& context, int lastingLimit, const std::string& partial,
                      const std::function<Attempt()>& attempt) {
    context.diskFull = false;
    context.notWritable = false;
    int failures = 0;
    int lastingFailures = 0;
    for (;;) {
        if (context.stopping()) {
            dropPartialFile(partial);  // nothing will continue it
            return Retried::Stopped;
        }
        const Attempt outcome = attempt();
        switch (outcome) {
            case Attempt::Fetched:
                context.diskFull = false;
                context.notWritable = false;
                return Retried::Fetched;
            case Attempt::DiskFull:
            case Attempt::NotWritable:
            case Attempt::Permanent:
                context.diskFull = outcome == Attempt::DiskFull;
                context.notWritable = outcome == Attempt::NotWritable;
                if (++lastingFailures >= lastingLimit) {
                    dropPartialFile(partial);
                    return Retried::GaveUp;
                }
                break;
            case Attempt::Interrupted:
                failures = 0;  // the host is there and sending: no need to wait long
                break;
            case Attempt::Retry:
                break;
        }
        if (!context.pause(retryPause(++failures))) {
            dropPartialFile(partial);
            context.diskFull = false;
            context.notWritable = false;
            return Retried::Stopped;
        }
    }
}

bool fetchEntry(UpdateState& state, const DownloadEntry& entry, FetchContext& context) {
    context.diskFull = false;
    context.notWritable = false;
    const std::string game = getGameFolder();
    if (game.empty()) return false;  // never write into the current folder instead
    const std::string target = game + entry.path;
    const std::string partial = target + std::string(kPartialSuffix);
    createParentDirectories(entry.path);
    // A patch or packed copy first, when the list names one; the file whole when none serves.
    if (const FormFetch form = fetchForms(state, entry, context); form != FormFetch::NotPlaced) {
        return form == FormFetch::Placed;
    }
    // The path is a name, not part of an address: "%", "?" and "#" in it are the file's own.
    const std::string address = gameFileAddress(entry.path);
    std::string base = state.currentBaseUrl;
    replaceAll(base, "\\", "/");

    ResumableBody resume;
    // What an earlier run left of this very body is continued; anything else of that name goes.
    resume.validator = resumableValidator(partial, partialNoteFor(address, entry.expectedMd5, entry.expectedSize));
    resume.keepGoing = [&context] { return !context.stopping(); };
    return retryAttempts(context, kPermanentFailureAttempts, partial, [&] {
               // Made again each time: a folder the player made writable meanwhile serves.
               if (!createParentDirectories(entry.path) && platform::isNotWritableError(errno)) {
                   return Attempt::NotWritable;
               }
               return fetchOnce(state.downloadList, entry, base, address, target, resume, context);
           }) == Retried::Fetched;
}

bool fetchInstallerSignature(UpdateState& state, FetchContext& context) {
    DownloadEntry signature;
    signature.path = std::string(kInstallerName) + std::string(platform::fileSignatureSuffix);
    signature.expectedSize = platform::fileSignatureSize;
    return fetchEntry(state, signature, context) || !(context.diskFull || context.notWritable);
}

#include "update/form_fetch.h"

#include <mutex>
#include <string>

#include "common/debug_log.h"
#include "platform/file_system.h"
#include "transfer/background_md5.h"
#include "transfer/file_md5.h"
#include "transfer/file_patch.h"
#include "transfer/game_folder.h"
#include "transfer/http_download.h"
#include "transfer/local_files.h"
#include "transfer/md5_library.h"
#include "update/entry_fetch.h"
#include "update/leftovers.h"
#include "update/partial_note.h"
#include "update/update_state.h"

namespace {

// Rebuilding holds a patch's window and segment, or a packed copy's window, in memory: one at a
// time in the process keeps the 32-bit client within its bound however many files go at once.
std::mutex rebuildTurn;

enum class FormKind { Patch, Packed };

// Rebuilds the file of `entry` from the checked form body `body` into "<file>.part" and puts it
// in place when its size, MD5 and SHA-256 (when stated) are the manifest's. The body is deleted
// either way.
Attempt rebuild(FormKind kind, const std::vector<DownloadEntry>& list, const DownloadEntry& entry,
                const std::string& body, const std::string& target, const std::string& wanted,
                FetchContext& context) {
    const std::string partial = target + std::string(kPartialSuffix);
    RebuildResult result = RebuildResult::SinkRefused;
    std::string digest;
    std::int64_t written = 0;
    {
        platform::FilePtr out = platform::openFile(partial, "wb");
        // The digest runs on the fetching thread's digest thread, beside the rebuild.
        if (!context.digester) context.digester.emplace(md5Library());
        BackgroundMd5& md5 = *context.digester;
        md5.restart(!entry.expectedSha256.empty());
        const ByteSink sink = [&](const char* data, std::size_t size) {
            if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(entry.expectedSize - written)) {
                return false;
            }
            if (std::fwrite(data, 1, size, out.get()) != size) return false;
            md5.feed(data, size);
            written += static_cast<std::int64_t>(size);
            return true;
        };
        if (out) {
            const std::lock_guard turn(rebuildTurn);
            result = kind == FormKind::Patch ? applyPatch(target, body, entry.expectedSize, sink)
                                             : unpackCopy(body, entry.expectedSize, sink);
        }
        if (out && (std::fflush(out.get()) != 0 || std::ferror(out.get()) != 0)) {
            result = RebuildResult::SinkRefused;
        }
        digest = md5.finish();
    }
    platform::deleteFile(body);
    const bool sameSha256 =
        entry.expectedSha256.empty() || context.digester->finishedSha256() == entry.expectedSha256;
    if (result != RebuildResult::Done || written != entry.expectedSize || digest != wanted ||
        !sameSha256) {
        debugLog("fetchForms: the %s of %s is not taken: %s\n",
                 kind == FormKind::Patch ? "patch" : "packed copy", entry.path.c_str(),
                 result != RebuildResult::Done ? rebuildResultName(result) : "another digest");
        platform::deleteFile(partial);
        return Attempt::Permanent;
    }
    return installFetchedFile(list, entry, partial, target, wanted, context);
}

// Clears the context's hook when the form is done with, whichever way.
struct BodyHook {
    FetchContext& context;
    ~BodyHook() { context.takeBody = nullptr; }
};

FormFetch tryForm(FormKind kind, const FileForm& form, UpdateState& state, const DownloadEntry& entry,
                  const std::string& target, const std::string& wanted, FetchContext& context) {
    DownloadEntry body;
    body.path = entry.path;
    body.expectedSize = form.len;
    body.expectedMd5 = form.md5;
    body.expectedSha256 = form.sha256;
    // fetchOnce fetches into "<its target>.part": "<file>.patch.part", "<file>.packed.part".
    const std::string_view suffix = kind == FormKind::Patch ? kPatchPartialSuffix : kPackedPartialSuffix;
    const std::string formTarget =
        target + std::string(suffix.substr(0, suffix.size() - kPartialSuffix.size()));
    const std::string partial = target + std::string(suffix);
    std::string base = state.currentBaseUrl;
    replaceAll(base, "\\", "/");
    const std::string address = gameFileAddress(form.path);

    const BodyHook hook{context};
    context.takeBody = [&](const std::string& checked) {
        return rebuild(kind, state.downloadList, entry, checked, target, wanted, context);
    };
    ResumableBody resume;
    // What an earlier run left of this form's body is continued, as a file's is.
    resume.validator = resumableValidator(partial, partialNoteFor(address, form.md5, form.len));
    resume.keepGoing = [&context] { return !context.stopping(); };
    // One lasting failure gives the form up: the next form, or the file, serves instead.
    switch (retryAttempts(context, 1, partial, [&] {
        return fetchOnce(state.downloadList, body, base, address, formTarget, resume, context);
    })) {
        case Retried::Fetched:
            return FormFetch::Placed;
        case Retried::Stopped:
            return FormFetch::Stopped;
        case Retried::GaveUp:
            break;
    }
    debugLog("fetchForms: %s of %s given up\n", form.path.c_str(), entry.path.c_str());
    return FormFetch::NotPlaced;
}

}  // namespace

const FileForm* firstForm(const DownloadEntry& entry) {
    if (entry.package || entry.expectedSize <= 0 || md5TextOf(entry.expectedMd5).empty()) return nullptr;
    if (!entry.localMd5.empty()) {
        if (const auto patch = entry.patches.find(entry.localMd5); patch != entry.patches.end()) {
            return &patch->second;
        }
    }
    return entry.packed ? &*entry.packed : nullptr;
}

std::int64_t bytesToFetch(const DownloadEntry& entry) {
    const FileForm* form = firstForm(entry);
    return form != nullptr ? form->len : std::max<std::int64_t>(entry.expectedSize, 0);
}

FormFetch fetchForms(UpdateState& state, const DownloadEntry& entry, FetchContext& context) {
    const FileForm* first = firstForm(entry);
    if (first == nullptr || !md5Library().isLoaded()) return FormFetch::NotPlaced;
    const std::string game = getGameFolder();
    if (game.empty()) return FormFetch::NotPlaced;
    const std::string target = game + entry.path;
    const std::string wanted = md5TextOf(entry.expectedMd5);
    const bool patchFirst = !entry.packed || first != &*entry.packed;
    if (patchFirst) {
        const FormFetch patched = tryForm(FormKind::Patch, *first, state, entry, target, wanted, context);
        if (patched != FormFetch::NotPlaced || !entry.packed) return patched;
    }
    return tryForm(FormKind::Packed, *entry.packed, state, entry, target, wanted, context);
}

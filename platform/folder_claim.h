#pragma once
// A folder's claim: at most one process at a time works on a folder (the program updates one game
// folder), the way Windows programs keep to one instance: a named mutex, named after the folder,
// owned by the claiming thread. The system releases it when the process ends, however it ends
// (a crash or a kill too), so an instance that died never blocks the next.
//
// The name is "Global\ZkLoginLoaderFolder_" and the SHA-256 of the folder's normalised path in
// hexadecimal (folderClaimName). Global: a game folder under the program files folder is the
// machine's, shared by every session, so instances in two sessions must meet (creating a mutex
// there needs no privilege). Normalised: made absolute against the current folder, "\" and "/"
// alike, "." and ".." parts and repeated or closing separators folded; on Windows, which ignores
// letter case, upper-cased (the invariant locale's rule). Other aliases of one folder (links,
// short names, substituted drives) are not resolved: the program always names its game folder
// the same way. POSIX: the named objects' table is per user, as the game folder is.
//
// Nothing is written into the folder, which need not exist. The claim is the calling thread's:
// make it on a thread that lives as long as the claim must (the program's initial thread; when
// that thread ends the mutex is abandoned and the next claim succeeds). A second claim of the
// same folder by the same thread succeeds too (the mutex is recursive). Any thread; nothing
// throws.

#include <string>
#include <string_view>

#include "platform/named_objects.h"

namespace platform {

enum class ClaimResult {
    Claimed,        // this process holds the folder until the claim is destroyed or the process ends
    HeldElsewhere,  // another live process (or another thread of this one) holds it
    Unavailable,    // the mutex could not be made (out of handles, no named-object table)
};

// The normalised form of `folder` described above; the empty text when it cannot be made
// absolute (no current folder, an empty text).
std::string normalisedClaimFolder(std::string_view folder);

// The mutex's name for `folder`; the empty text when the folder has no normalised form.
std::string folderClaimName(std::string_view folder);

// Move-only; destruction gives the claim up (releases and closes the mutex).
class FolderClaim {
public:
    FolderClaim() = default;
    ~FolderClaim();
    FolderClaim(FolderClaim&& other) noexcept;
    FolderClaim& operator=(FolderClaim&&) noexcept;
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

    // Claims `folder` without waiting.
    static FolderClaim claim(std::string_view folder);

    ClaimResult result() const { return result_; }

private:
    NamedMutex mutex_;  // owned by the claiming thread while result_ is Claimed
    ClaimResult result_ = ClaimResult::Unavailable;
};

}  // namespace platform

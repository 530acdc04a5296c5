#include "platform/folder_claim.h"

#include "platform/hex.h"
#include "platform/signature_scheme.h"

namespace platform {

std::string folderClaimName(std::string_view folder) {
    const std::string normalised = normalisedClaimFolder(folder);
    if (normalised.empty()) return {};
    return "Global\\ZkLoginLoaderFolder_" + encodeHex(sha256Of(normalised));
}

FolderClaim::~FolderClaim() {
    if (result_ == ClaimResult::Claimed) mutex_.release();
}

FolderClaim::FolderClaim(FolderClaim&& other) noexcept
    : mutex_(std::move(other.mutex_)), result_(other.result_) {
    other.result_ = ClaimResult::Unavailable;
}

FolderClaim& FolderClaim::operator=(FolderClaim&& other) noexcept {
    if (this == &other) return *this;
    if (result_ == ClaimResult::Claimed) mutex_.release();
    mutex_ = std::move(other.mutex_);
    result_ = other.result_;
    other.result_ = ClaimResult::Unavailable;
    return *this;
}

FolderClaim FolderClaim::claim(std::string_view folder) {
    FolderClaim claim;
    const std::string name = folderClaimName(folder);
    if (name.empty()) return claim;
    NamedMutex mutex = NamedMutex::create(name);
    if (!mutex) return claim;
    switch (mutex.wait(0)) {
        case WaitResult::Signalled:
        case WaitResult::Abandoned:  // its last owner ended without giving it up
            claim.mutex_ = std::move(mutex);
            claim.result_ = ClaimResult::Claimed;
            break;
        case WaitResult::TimedOut:
            claim.result_ = ClaimResult::HeldElsewhere;
            break;
        case WaitResult::Failed:
            break;
    }
    return claim;
}

}  // namespace platform

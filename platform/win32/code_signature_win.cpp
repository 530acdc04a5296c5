#include <windows.h>
// After windows.h, which they build on.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "platform/file_signature.h"
#include "platform/signature_scheme.h"
#include "platform/trusted_signers.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

std::vector<Sha256Digest> buildPins() {
    std::vector<Sha256Digest> pins;
    for (const char* hex : trustedSigners) {
        // The build checked every fingerprint's form already; a bad one would only be skipped.
        if (const auto pin = parseSha256Digest(hex)) pins.push_back(*pin);
    }
    return pins;
}

// The results under which the signature itself (the file's digest, the signer's signature over
// it, the certificate's own signature) is sound and only the path from the signer to a root the
// system trusts is missing. The pinned certificate takes that root's place: a pinned
// self-signed certificate ends in an untrusted root, one issued by a publisher's own authority
// whose certificate the file does not carry in a chain that cannot be completed.
bool onlyTheRootIsMissing(LONG result) {
    return result == ERROR_SUCCESS || result == static_cast<LONG>(CERT_E_UNTRUSTEDROOT) ||
           result == static_cast<LONG>(CERT_E_CHAINING);
}

class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) ::CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// The verification's state, kept so that the signer can be read, and closed at the end.
class TrustCheck {
  public:
    TrustCheck(const std::wstring& path, HANDLE file) {
        file_.cbStruct = sizeof file_;
        file_.pcwszFilePath = path.c_str();
        file_.hFile = file;
        data_.cbStruct = sizeof data_;
        data_.dwUIChoice = WTD_UI_NONE;
        data_.fdwRevocationChecks = WTD_REVOKE_NONE;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &file_;
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        // Nothing is fetched over the network: no revocation lists, no missing certificates.
        data_.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
        data_.dwUIContext = WTD_UICONTEXT_EXECUTE;
        result_ = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    // Failed checks keep a state as well, which must be closed just the same.
    ~TrustCheck() {
        if (data_.hWVTStateData == nullptr) return;
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    TrustCheck(const TrustCheck&) = delete;
    TrustCheck& operator=(const TrustCheck&) = delete;

    LONG result() const { return result_; }
    CRYPT_PROVIDER_DATA* provider() const {
        return data_.hWVTStateData != nullptr ? ::WTHelperProvDataFromStateData(data_.hWVTStateData)
                                              : nullptr;
    }

  private:
    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    LONG result_ = 0;
};

bool stepFailed(const CRYPT_PROVIDER_DATA& provider, DWORD step) {
    return provider.padwTrustStepErrors == nullptr || step >= provider.cdwTrustStepErrors ||
           provider.padwTrustStepErrors[step] != ERROR_SUCCESS;
}

}  // namespace

bool verifyCodeSignature(std::string_view path) {
    static const std::vector<Sha256Digest> pins = buildPins();
    const std::optional<std::wstring> wide = win32::toWidePath(path);
    if (!wide || wide->empty()) return false;
    // Opened here, so that only a file on a disk is checked (no device, pipe or folder), and so
    // that nobody writes it while it is checked.
    const FileHandle file(::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return false;

    const TrustCheck check(*wide, file.get());
    if (!onlyTheRootIsMissing(check.result())) return false;
    CRYPT_PROVIDER_DATA* provider = check.provider();
    if (provider == nullptr) return false;
    // The file's digest and the signer's signature, whatever the final policy made of them.
    if (stepFailed(*provider, TRUSTERROR_STEP_FINAL_OBJPROV) ||
        stepFailed(*provider, TRUSTERROR_STEP_FINAL_SIGPROV)) {
        return false;
    }
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || !onlyTheRootIsMissing(static_cast<LONG>(signer->dwError)))
        return false;
    const CRYPT_PROVIDER_CERT* leaf = ::WTHelperGetProvCertFromChain(signer, 0);
    // The signer's own certificate must be sound in itself (its signature, its time, its use).
    if (leaf == nullptr || leaf->pCert == nullptr || leaf->pCert->pbCertEncoded == nullptr ||
        !onlyTheRootIsMissing(static_cast<LONG>(leaf->dwError))) {
        return false;
    }
    const Sha256Digest fingerprint = sha256Of(std::string_view(
        reinterpret_cast<const char*>(leaf->pCert->pbCertEncoded), leaf->pCert->cbCertEncoded));
    return std::find(pins.begin(), pins.end(), fingerprint) != pins.end();
}

}  // namespace platform

// The shared layout rules (platform/authenticode-layout.h) first, which
// WinVerifyTrust does not enforce by default; then WinVerifyTrust checks the
// Authenticode signature (the file's digest and the signer's signature) of
// the same bytes; the signer certificate it found must then be a pinned one.
// The pin is the trust anchor, so a chain that ends in a root this machine
// does not trust is accepted for that one certificate; every other failure
// (no signature, a changed file, a broken signature) is not.
#include "platform/code-signature.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "platform/authenticode-layout.h"
#include "platform/publisher-pin.h"
#include "platform/sha256.h"
#include "platform/utf16.h"
#include "platform/win32-error.h"

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

std::string commonName(PCCERT_CONTEXT cert) {
    wchar_t name[512];
    DWORD n = ::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name, 512);
    return n > 1 ? narrow(std::wstring_view(name, n - 1)) : std::string();
}

// The trust state WinVerifyTrust keeps between its verify and close calls.
class TrustCheck {
public:
    // `file` stays open, and so unchanged, until the check is closed.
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
        data_.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;  // no network
        status_ = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    ~TrustCheck() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    TrustCheck(const TrustCheck&) = delete;
    TrustCheck& operator=(const TrustCheck&) = delete;

    LONG status() const { return status_; }

    PCCERT_CONTEXT signer() const {
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
        if (!provider) return nullptr;
        CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        if (!signer) return nullptr;
        CRYPT_PROVIDER_CERT* cert = ::WTHelperGetProvCertFromChain(signer, 0);
        return cert ? cert->pCert : nullptr;
    }

private:
    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    LONG status_ = 0;
};

class FileHandle {
public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    ~FileHandle() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// The whole file, its size checked before any is read.
std::optional<std::string> readSignedProgram(HANDLE file, std::string* why) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        *why = win32CallFailed("GetFileSizeEx", ::GetLastError());
        return std::nullopt;
    }
    if (auto refused = refuseSignedProgramSize(static_cast<std::uint64_t>(size.QuadPart))) {
        *why = *refused;
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!::ReadFile(file, bytes.data() + done, want, &n, nullptr)) {
            *why = win32CallFailed("ReadFile", ::GetLastError());
            return std::nullopt;
        }
        if (n == 0) break;
        done += n;
    }
    if (done != bytes.size()) {
        *why = "the file was cut short while it was read";
        return std::nullopt;
    }
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        *why = win32CallFailed("SetFilePointerEx", ::GetLastError());
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<std::string> verifyPublisherSignature(const std::string& path, const PublisherIdentity& publisher) {
    const std::wstring widePath = widen(path);
    // Shared for reading only: nobody can write, rename or delete the file
    // between the layout rules and WinVerifyTrust, which reads it again.
    FileHandle file(::CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return win32CallFailed("CreateFileW", ::GetLastError());
    std::string why;
    auto bytes = readSignedProgram(file.get(), &why);
    if (!bytes) return why;
    if (!readAuthenticodeLayout(*bytes, &why)) return why;

    TrustCheck check(widePath, file.get());
    LONG status = check.status();
    bool trustedOrPinnable = status == ERROR_SUCCESS || status == CERT_E_UNTRUSTEDROOT || status == CERT_E_CHAINING;
    if (!trustedOrPinnable) {
        if (status == static_cast<LONG>(TRUST_E_NOSIGNATURE)) return std::string("not signed");
        if (status == static_cast<LONG>(TRUST_E_BAD_DIGEST)) return std::string("the file was changed after it was signed");
        return win32CallFailed("WinVerifyTrust", static_cast<DWORD>(status));
    }
    PCCERT_CONTEXT signer = check.signer();
    if (!signer) return std::string("cannot read the signer's certificate");
    auto fingerprint = sha256(std::string_view(reinterpret_cast<const char*>(signer->pbCertEncoded), signer->cbCertEncoded));
    return refuseUnlessPinned(fingerprint.data(), fingerprint.size(), commonName(signer), publisher);
}

}  // namespace platform

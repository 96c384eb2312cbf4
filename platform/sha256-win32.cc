// SHA-256 through the system's CNG provider.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/sha256.h"

namespace platform {
namespace {

// One provider for the process; CNG allows it to be shared by threads.
BCRYPT_ALG_HANDLE sha256Provider() {
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
        return h;
    }();
    return provider;
}

}  // namespace

// A provider or hash that cannot be made leaves the digest all zero; CNG's
// SHA-256 is part of every supported Windows, so that does not happen.
std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    BCRYPT_ALG_HANDLE provider = sha256Provider();
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!provider || !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) return digest;
    // BCryptHashData takes a ULONG length: feed larger inputs in pieces.
    auto data = reinterpret_cast<const UCHAR*>(bytes.data());
    for (std::size_t done = 0; done < bytes.size();) {
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        ::BCryptHashData(hash, const_cast<UCHAR*>(data + done), chunk, 0);
        done += chunk;
    }
    ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    ::BCryptDestroyHash(hash);
    return digest;
}

}  // namespace platform

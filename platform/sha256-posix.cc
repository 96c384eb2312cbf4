// SHA-256 from OpenSSL's one-shot digest. The library is linked statically
// and only this routine is pulled in: loading the whole shared libcrypto
// would cost the idle desktop process more memory than everything else.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "platform/sha256.h"

namespace platform {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

}  // namespace platform

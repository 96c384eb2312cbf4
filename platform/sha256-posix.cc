// SHA-256 from OpenSSL's low-level routines, linked statically. The one-shot
// SHA256() goes through OpenSSL 3's provider machinery, which would pull a
// megabyte of the library into every process; these three pull in only the
// compression function.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "platform/sha256.h"

namespace platform {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, bytes.data(), bytes.size());
    SHA256_Final(digest.data(), &ctx);
    return digest;
}

}  // namespace platform

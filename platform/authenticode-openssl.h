// The in-process Authenticode check that code-signature-posix.cc runs with
// OpenSSL, on a file's bytes in memory. Only where OpenSSL is linked (not
// the Windows build, which asks WinVerifyTrust about the file itself).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/code-signature.h"

namespace platform {

// verifyPublisherSignature's answer for a file whose whole content is
// `image`. Any bytes are safe to pass: every offset and length is checked
// before it is used.
std::optional<std::string> verifyPublisherSignatureOfImage(std::string_view image, const PublisherIdentity& publisher);

}  // namespace platform

// The last step of both signature checks: is the signer certificate the
// pinned publisher's? Shared by code-signature-posix.cc and -win32.cc.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/code-signature.h"

namespace platform {

// nullopt when the certificate whose SHA-256 (of its DER) is `sha256` and
// whose common name is `commonName` is a pinned one; else the reason.
inline std::optional<std::string> refuseUnlessPinned(const unsigned char* sha256, std::size_t size,
                                                     const std::string& commonName, const PublisherIdentity& publisher) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string fingerprint;
    for (std::size_t i = 0; i < size; ++i) {
        fingerprint += digits[sha256[i] >> 4];
        fingerprint += digits[sha256[i] & 15];
    }
    // A pin may be written as Windows shows it: upper case, with colons.
    auto pinned = [&](const std::string& written) {
        std::string pin;
        for (char c : written) {
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
            if (digits.find(c) != std::string_view::npos) pin += c;
        }
        return pin == fingerprint;
    };
    bool anyPin = false;
    for (const std::string& pin : publisher.certificatesSha256) anyPin = anyPin || pinned(pin);
    if (!anyPin || (!publisher.commonName.empty() && commonName != publisher.commonName))
        return "signed by another publisher (" + commonName + ")";
    return std::nullopt;
}

}  // namespace platform

// The signed programs made at build time by data/sign-samples.sh, and the
// test publisher that signed them.
#pragma once

#include <filesystem>
#include <string>

#include "platform/code-signature.h"
#include "test-support.h"

namespace corvalink::test {

#ifdef SIGNED_SAMPLES
inline constexpr bool kHaveSignedSamples = true;
inline std::filesystem::path signedSample(const std::string& name) { return std::filesystem::path(SIGNED_SAMPLES) / name; }
#else
inline constexpr bool kHaveSignedSamples = false;
inline std::filesystem::path signedSample(const std::string& name) { return name; }
#endif

// The SHA-256 fingerprint of a test certificate: "publisher" or "renewal"
// (the publisher's renewed certificate, same name, new key).
inline std::string testFingerprint(const std::string& who) {
    std::string fingerprint = readFile(signedSample(who + ".sha256"));
    while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) fingerprint.pop_back();
    return fingerprint;
}

// The test publisher, pinned to its current certificate only.
inline platform::PublisherIdentity testPublisher() { return {{testFingerprint("publisher")}, "Corvalink Test Publisher"}; }

}  // namespace corvalink::test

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

inline platform::PublisherIdentity testPublisher() {
    std::string fingerprint = readFile(signedSample("publisher.sha256"));
    while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) fingerprint.pop_back();
    return {fingerprint, "Corvalink Test Publisher"};
}

}  // namespace corvalink::test

// Signature checks of downloaded installers against programs signed at build
// time by a test publisher.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "common/utf8-path.h"
#include "platform/code-signature.h"
#include "signed-samples.h"

namespace corvalink {
namespace {

TEST(CodeSignature, OnlyAnIntactSignatureByThePinnedPublisherPasses) {
    if (!test::kHaveSignedSamples) GTEST_SKIP() << "needs openssl, osslsigncode and mingw-w64 at build time";
    const platform::PublisherIdentity publisher = test::testPublisher();
    ASSERT_EQ(publisher.certificateSha256.size(), 64u);
    std::string shouting;  // the same pin as Windows shows it: upper case, colons
    for (std::size_t i = 0; i < 64; i += 2)
        shouting += (i ? ":" : "") + std::string{char(std::toupper(publisher.certificateSha256[i])),
                                                 char(std::toupper(publisher.certificateSha256[i + 1]))};

    struct Case {
        const char* file;
        platform::PublisherIdentity pin;
        bool accepted;
        const char* reasonHas;
    };
    const std::array<Case, 8> kCases{{
        {"signed.exe", publisher, true, ""},
        {"signed.exe", {shouting, publisher.commonName}, true, ""},
        {"signed.exe", {publisher.certificateSha256, ""}, true, ""},
        {"signed.exe", {publisher.certificateSha256, "Corvalink"}, false, "another publisher"},
        {"other.exe", publisher, false, "another publisher (Someone Else)"},
        {"altered.exe", publisher, false, ""},
        {"unsigned.exe", publisher, false, ""},
        {"publisher.sha256", publisher, false, ""},  // not a program at all
    }};
    for (const auto& [file, pin, accepted, reasonHas] : kCases) {
        SCOPED_TRACE(std::string(file) + " pinned to " + pin.certificateSha256 + " / " + pin.commonName);
        auto refused = platform::verifyPublisherSignature(fromPath(test::signedSample(file)), pin);
        EXPECT_EQ(!refused, accepted) << refused.value_or("");
        if (refused) {
            EXPECT_FALSE(refused->empty());
            EXPECT_NE(refused->find(reasonHas), std::string::npos) << *refused;
        }
    }
    EXPECT_TRUE(platform::verifyPublisherSignature(fromPath(test::signedSample("missing.exe")), publisher));
}

}  // namespace
}  // namespace corvalink

// The OpenSSL Authenticode check on hostile bytes (POSIX builds only, like
// the check itself). The sample is the fuzz target's signed seed: an empty
// program signed by a publisher no pin names.
#include <gtest/gtest.h>

#include <string>

#include "platform/authenticode-openssl.h"
#include "test-support.h"

namespace corvalink {
namespace {

const platform::PublisherIdentity kNobody{{std::string(64, '0')}, ""};

std::string signedSeed() { return test::readFile(std::string(FUZZ_CORPUS) + "/code-signature/signed-sha256.exe"); }

TEST(CodeSignatureOpenSsl, TheSeedIsIntactAndRefusedOnlyForItsPublisher) {
    auto refused = platform::verifyPublisherSignatureOfImage(signedSeed(), kNobody);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "signed by another publisher (Corvalink Fuzz Seed)");
}

// Found by the fuzz target: a SignedData whose digestAlgorithms names a
// digest OpenSSL cannot start made PKCS7_verify leak a copy of the content
// on every check. It is refused before that.
TEST(CodeSignatureOpenSsl, AnUnknownListedDigestIsRefusedBeforeVerifying) {
    std::string image = signedSeed();
    // SHA-256's OID (2.16.840.1.101.3.4.2.1) as the signature's first
    // listed digest, turned into the unassigned 2.16.840.1.101.3.4.2.0.
    const std::string sha256Oid("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);
    const std::size_t table = 2560;  // the certificate table: the seed's end
    auto at = image.find(sha256Oid, table);
    ASSERT_NE(at, std::string::npos);
    image[at + sha256Oid.size() - 1] = '\x00';

    auto refused = platform::verifyPublisherSignatureOfImage(image, kNobody);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "damaged signature: it lists other digests than the signed one");
}

}  // namespace
}  // namespace corvalink

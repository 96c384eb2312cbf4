// A downloaded installer before it is started: its PE headers, certificate
// table and PKCS#7 signature are read from hostile bytes. The pin matches
// no certificate, so every input must be refused, with a reason.
#include "fuzz-check.h"
#include "platform/authenticode-openssl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::PublisherIdentity kNobody{{std::string(64, '0')}, "Nobody"};
    auto refused = platform::verifyPublisherSignatureOfImage(corvalink::fuzz::asText(data, size), kNobody);
    FUZZ_CHECK(refused && !refused->empty());
    return 0;
}

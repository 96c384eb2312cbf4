// Checks that a downloaded Windows program (an installer) carries an intact
// Authenticode signature made with one pinned publisher certificate. The pin
// is the trust: a certificate that merely chains to some trusted root is not
// enough, and a signature by the pinned certificate is accepted whether or
// not the system trusts its issuer.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct PublisherIdentity {
    // SHA-256 of the publisher certificate (DER), hex; colons, blanks and
    // letter case ignored.
    std::string certificateSha256;
    // The common name (CN) of the certificate's subject, the publisher name
    // Windows shows; compared exactly. Empty: not compared.
    std::string commonName;
};

// nullopt when `path` is a PE file whose signature is intact (the file's
// digest matches the signed one and the signer's signature verifies) and
// whose signer certificate is the publisher's. Otherwise the reason, for
// logs and the user. Windows: WinVerifyTrust, then the signer certificate;
// elsewhere: the same checks in-process with OpenSSL. Blocks; reads the file.
std::optional<std::string> verifyPublisherSignature(const std::string& path, const PublisherIdentity& publisher);

}  // namespace platform

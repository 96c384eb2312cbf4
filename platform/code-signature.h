// Checks that a downloaded Windows program (an installer) carries an intact
// Authenticode signature made with a pinned publisher certificate. The pin
// is the trust: a certificate that merely chains to some trusted root is not
// enough, and a signature by a pinned certificate is accepted whether or
// not the system trusts its issuer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct PublisherIdentity {
    // SHA-256 of each accepted publisher certificate (DER), hex; colons,
    // blanks and letter case ignored. Usually the current certificate and
    // its renewal, so that a renewal strands no installed copy; a signature
    // by any of them passes. Empty: nothing passes.
    std::vector<std::string> certificatesSha256;
    // The common name (CN) of the certificate's subject, the publisher name
    // Windows shows; compared exactly. Empty: not compared.
    std::string commonName;
};

// nullopt when `path` is a PE file whose signature is laid out as
// platform/authenticode-layout.h demands (checked first, the file's size
// before it is read), is intact (the file's digest matches the signed one
// and the signer's signature verifies) and whose signer certificate is one
// of the publisher's. Otherwise the reason, for logs and the user. Windows:
// the layout, then WinVerifyTrust on the same open file, then the signer
// certificate; elsewhere: the same checks in-process with OpenSSL. Blocks;
// reads the file.
std::optional<std::string> verifyPublisherSignature(const std::string& path, const PublisherIdentity& publisher);

}  // namespace platform

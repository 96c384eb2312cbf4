// Authenticode in-process with OpenSSL: after the shared layout rules
// (platform/authenticode-layout.h), the PE file's digest (without its
// checksum, its certificate-table entry and the table itself) must equal the
// digest in the signed SpcIndirectDataContent, the signer's signature over
// that content must verify, and the signer must be a pinned certificate.
#include "platform/code-signature.h"
#include "platform/authenticode-layout.h"
#include "platform/authenticode-openssl.h"
#include "platform/publisher-pin.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string_view>

namespace platform {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

const EVP_MD* digestMethod(SignedDigest digest) {
    switch (digest) {
        case SignedDigest::sha256: return EVP_sha256();
        case SignedDigest::sha384: return EVP_sha384();
        case SignedDigest::sha512: return EVP_sha512();
    }
    return nullptr;
}

std::optional<std::string> fileDigest(std::string_view file, const AuthenticodeLayout& layout) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), digestMethod(layout.digestAlgorithm), nullptr)) return std::nullopt;
    auto add = [&](std::size_t from, std::size_t to) { return EVP_DigestUpdate(ctx.get(), file.data() + from, to - from); };
    if (!add(0, layout.checksumAt) || !add(layout.checksumAt + 4, layout.tableEntryAt) ||
        !add(layout.tableEntryAt + 8, layout.tableAt))
        return std::nullopt;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_DigestFinal_ex(ctx.get(), out, &n)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), n);
}

// Authenticode lists exactly one digest algorithm in the SignedData, the
// one of the signed digest. Checked before PKCS7_verify: OpenSSL 3.0's leaks
// its copy of the content when it cannot start a listed digest.
bool listsOnlyTheSignedDigest(PKCS7* p7, const EVP_MD* md) {
    STACK_OF(X509_ALGOR)* algorithms = p7->d.sign->md_algs;
    if (sk_X509_ALGOR_num(algorithms) != 1) return false;
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, sk_X509_ALGOR_value(algorithms, 0));
    return object && OBJ_obj2nid(object) == EVP_MD_get_type(md);
}

// The file's bytes, its size checked before any is read.
std::optional<std::string> readSignedProgram(const std::string& path, std::string* why) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0) {
        *why = "cannot read " + path;
        return std::nullopt;
    }
    if (auto refused = refuseSignedProgramSize(static_cast<std::uint64_t>(size))) {
        *why = *refused;
        return std::nullopt;
    }
    std::string file(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(file.data(), size)) {
        *why = "cannot read " + path;
        return std::nullopt;
    }
    return file;
}

std::string commonName(X509* cert) {
    X509_NAME* name = X509_get_subject_name(cert);
    int at = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
    if (at < 0) return {};
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    if (n < 0) return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return text;
}

}  // namespace

std::optional<std::string> verifyPublisherSignature(const std::string& path, const PublisherIdentity& publisher) {
    std::string why;
    auto file = readSignedProgram(path, &why);
    if (!file) return why;
    return verifyPublisherSignatureOfImage(*file, publisher);
}

std::optional<std::string> verifyPublisherSignatureOfImage(std::string_view file, const PublisherIdentity& publisher) {
    std::string why;
    if (auto refused = refuseSignedProgramSize(file.size())) return refused;
    auto layout = readAuthenticodeLayout(file, &why);
    if (!layout) return why;
    const auto* der = reinterpret_cast<const unsigned char*>(layout->signature.data());
    const auto* end = der + layout->signature.size();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &der, static_cast<long>(layout->signature.size())));
    if (!p7 || der != end || !PKCS7_type_is_signed(p7.get())) return std::string("damaged signature");

    auto digest = fileDigest(file, *layout);
    if (!digest) return std::string("cannot compute the file's digest");
    if (*digest != layout->digest) return std::string("the file was changed after it was signed");

    // The signature over the content as the layout read it: PKCS7_verify
    // then checks that the signer signed exactly these bytes, so the digest,
    // its algorithm and the content type read from them are the signed ones.
    // The chain is not asked for: the pin below is the trust.
    if (!listsOnlyTheSignedDigest(p7.get(), digestMethod(layout->digestAlgorithm)))
        return std::string("damaged signature: it lists other digests than the signed one");
    BioPtr content(BIO_new_mem_buf(layout->signedContent.data(), static_cast<int>(layout->signedContent.size())));
    StorePtr store(X509_STORE_new());
    if (!content || !store ||
        PKCS7_verify(p7.get(), nullptr, store.get(), content.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
        return std::string("the signature does not verify");

    STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        return std::string("not exactly one signer");
    }
    X509* signer = sk_X509_value(signers, 0);
    unsigned char fingerprint[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    bool digested = X509_digest(signer, EVP_sha256(), fingerprint, &n) == 1;
    std::string name = commonName(signer);
    sk_X509_free(signers);
    if (!digested) return std::string("cannot read the signer's certificate");
    return refuseUnlessPinned(fingerprint, n, name, publisher);
}

}  // namespace platform

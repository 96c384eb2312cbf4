// Authenticode in-process with OpenSSL: after the shared layout rules
// (platform/authenticode-layout.h), the PE file's digest (without its
// checksum, its certificate-table entry and the table itself) must equal the
// digest in the signed SpcIndirectDataContent, the signer's signature over
// that content must verify, and the signer must be a pinned certificate.
//
// libcrypto is loaded on the first check, not at start: only an update ever
// checks a signature, and linking the PKCS#7 and X.509 code in would cost
// every idle desktop process a third more resident memory.
#include "platform/code-signature.h"
#include "platform/authenticode-layout.h"
#include "platform/authenticode-openssl.h"
#include "platform/publisher-pin.h"

#include <dlfcn.h>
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

// The libcrypto entry points this check uses. The stack and free helpers
// are OpenSSL's inline wrappers spelled out, so nothing here binds to the
// library at link time.
struct Crypto {
    decltype(&d2i_PKCS7) d2iPkcs7 = nullptr;
    decltype(&PKCS7_free) pkcs7Free = nullptr;
    decltype(&PKCS7_verify) pkcs7Verify = nullptr;
    decltype(&PKCS7_get0_signers) pkcs7Signers = nullptr;
    decltype(&BIO_new_mem_buf) bioNewMemBuf = nullptr;
    decltype(&BIO_free_all) bioFreeAll = nullptr;
    decltype(&X509_STORE_new) storeNew = nullptr;
    decltype(&X509_STORE_free) storeFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_sha384) sha384 = nullptr;
    decltype(&EVP_sha512) sha512 = nullptr;
    decltype(&EVP_MD_get_type) mdType = nullptr;
    decltype(&EVP_MD_CTX_new) mdCtxNew = nullptr;
    decltype(&EVP_MD_CTX_free) mdCtxFree = nullptr;
    decltype(&EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
    decltype(&OPENSSL_sk_num) skNum = nullptr;
    decltype(&OPENSSL_sk_value) skValue = nullptr;
    decltype(&OPENSSL_sk_free) skFree = nullptr;
    decltype(&X509_ALGOR_get0) algorGet0 = nullptr;
    decltype(&OBJ_obj2nid) objToNid = nullptr;
    decltype(&X509_digest) x509Digest = nullptr;
    decltype(&X509_get_subject_name) subjectName = nullptr;
    decltype(&X509_NAME_get_index_by_NID) nameIndexByNid = nullptr;
    decltype(&X509_NAME_get_entry) nameEntry = nullptr;
    decltype(&X509_NAME_ENTRY_get_data) nameEntryData = nullptr;
    decltype(&ASN1_STRING_to_UTF8) asn1ToUtf8 = nullptr;
    decltype(&CRYPTO_free) cryptoFree = nullptr;
    std::string loadError;
};

template <typename Fn>
bool resolve(void* lib, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(::dlsym(lib, name));
    return fn != nullptr;
}

// Loaded once, on first use; thread-safe through static initialisation.
const Crypto& crypto() {
    static const Crypto api = [] {
        Crypto c;
        void* lib = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            c.loadError = std::string("cannot check signatures: ") + (why ? why : "libcrypto.so.3 not loaded");
            return c;
        }
        bool ok = resolve(lib, "d2i_PKCS7", c.d2iPkcs7) && resolve(lib, "PKCS7_free", c.pkcs7Free) &&
                  resolve(lib, "PKCS7_verify", c.pkcs7Verify) && resolve(lib, "PKCS7_get0_signers", c.pkcs7Signers) &&
                  resolve(lib, "BIO_new_mem_buf", c.bioNewMemBuf) && resolve(lib, "BIO_free_all", c.bioFreeAll) &&
                  resolve(lib, "X509_STORE_new", c.storeNew) && resolve(lib, "X509_STORE_free", c.storeFree) &&
                  resolve(lib, "EVP_sha256", c.sha256) && resolve(lib, "EVP_sha384", c.sha384) &&
                  resolve(lib, "EVP_sha512", c.sha512) && resolve(lib, "EVP_MD_get_type", c.mdType) &&
                  resolve(lib, "EVP_MD_CTX_new", c.mdCtxNew) && resolve(lib, "EVP_MD_CTX_free", c.mdCtxFree) &&
                  resolve(lib, "EVP_DigestInit_ex", c.digestInit) &&
                  resolve(lib, "EVP_DigestUpdate", c.digestUpdate) &&
                  resolve(lib, "EVP_DigestFinal_ex", c.digestFinal) && resolve(lib, "OPENSSL_sk_num", c.skNum) &&
                  resolve(lib, "OPENSSL_sk_value", c.skValue) && resolve(lib, "OPENSSL_sk_free", c.skFree) &&
                  resolve(lib, "X509_ALGOR_get0", c.algorGet0) && resolve(lib, "OBJ_obj2nid", c.objToNid) &&
                  resolve(lib, "X509_digest", c.x509Digest) && resolve(lib, "X509_get_subject_name", c.subjectName) &&
                  resolve(lib, "X509_NAME_get_index_by_NID", c.nameIndexByNid) &&
                  resolve(lib, "X509_NAME_get_entry", c.nameEntry) &&
                  resolve(lib, "X509_NAME_ENTRY_get_data", c.nameEntryData) &&
                  resolve(lib, "ASN1_STRING_to_UTF8", c.asn1ToUtf8) && resolve(lib, "CRYPTO_free", c.cryptoFree);
        if (!ok) c.loadError = "cannot check signatures: libcrypto.so.3 lacks an entry point";
        return c;
    }();
    return api;
}

template <typename T, auto Member>
struct CryptoDeleter {
    void operator()(T* p) const { (crypto().*Member)(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, CryptoDeleter<PKCS7, &Crypto::pkcs7Free>>;
using BioPtr = std::unique_ptr<BIO, CryptoDeleter<BIO, &Crypto::bioFreeAll>>;
using StorePtr = std::unique_ptr<X509_STORE, CryptoDeleter<X509_STORE, &Crypto::storeFree>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, CryptoDeleter<EVP_MD_CTX, &Crypto::mdCtxFree>>;

const EVP_MD* digestMethod(SignedDigest digest) {
    switch (digest) {
        case SignedDigest::sha256: return crypto().sha256();
        case SignedDigest::sha384: return crypto().sha384();
        case SignedDigest::sha512: return crypto().sha512();
    }
    return nullptr;
}

std::optional<std::string> fileDigest(std::string_view file, const AuthenticodeLayout& layout) {
    const Crypto& c = crypto();
    MdCtxPtr ctx(c.mdCtxNew());
    if (!ctx || !c.digestInit(ctx.get(), digestMethod(layout.digestAlgorithm), nullptr)) return std::nullopt;
    auto add = [&](std::size_t from, std::size_t to) { return c.digestUpdate(ctx.get(), file.data() + from, to - from); };
    if (!add(0, layout.checksumAt) || !add(layout.checksumAt + 4, layout.tableEntryAt) ||
        !add(layout.tableEntryAt + 8, layout.tableAt))
        return std::nullopt;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!c.digestFinal(ctx.get(), out, &n)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), n);
}

// Authenticode lists exactly one digest algorithm in the SignedData, the
// one of the signed digest. Checked before PKCS7_verify: OpenSSL 3.0's leaks
// its copy of the content when it cannot start a listed digest.
bool listsOnlyTheSignedDigest(PKCS7* p7, const EVP_MD* md) {
    const Crypto& c = crypto();
    const auto* algorithms = reinterpret_cast<const OPENSSL_STACK*>(p7->d.sign->md_algs);
    if (c.skNum(algorithms) != 1) return false;
    const ASN1_OBJECT* object = nullptr;
    c.algorGet0(&object, nullptr, nullptr, static_cast<const X509_ALGOR*>(c.skValue(algorithms, 0)));
    return object && c.objToNid(object) == c.mdType(md);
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
    const Crypto& c = crypto();
    X509_NAME* name = c.subjectName(cert);
    int at = name ? c.nameIndexByNid(name, NID_commonName, -1) : -1;
    if (at < 0) return {};
    unsigned char* utf8 = nullptr;
    int n = c.asn1ToUtf8(&utf8, c.nameEntryData(c.nameEntry(name, at)));
    if (n < 0) return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    c.cryptoFree(utf8, __FILE__, __LINE__);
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
    const Crypto& c = crypto();
    if (!c.loadError.empty()) return c.loadError;
    auto layout = readAuthenticodeLayout(file, &why);
    if (!layout) return why;
    const auto* der = reinterpret_cast<const unsigned char*>(layout->signature.data());
    const auto* end = der + layout->signature.size();
    Pkcs7Ptr p7(c.d2iPkcs7(nullptr, &der, static_cast<long>(layout->signature.size())));
    if (!p7 || der != end || c.objToNid(p7->type) != NID_pkcs7_signed) return std::string("damaged signature");

    auto digest = fileDigest(file, *layout);
    if (!digest) return std::string("cannot compute the file's digest");
    if (*digest != layout->digest) return std::string("the file was changed after it was signed");

    // The signature over the content as the layout read it: PKCS7_verify
    // then checks that the signer signed exactly these bytes, so the digest,
    // its algorithm and the content type read from them are the signed ones.
    // The chain is not asked for: the pin below is the trust.
    if (!listsOnlyTheSignedDigest(p7.get(), digestMethod(layout->digestAlgorithm)))
        return std::string("damaged signature: it lists other digests than the signed one");
    BioPtr content(c.bioNewMemBuf(layout->signedContent.data(), static_cast<int>(layout->signedContent.size())));
    StorePtr store(c.storeNew());
    if (!content || !store ||
        c.pkcs7Verify(p7.get(), nullptr, store.get(), content.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
        return std::string("the signature does not verify");

    auto* signers = reinterpret_cast<OPENSSL_STACK*>(c.pkcs7Signers(p7.get(), nullptr, 0));
    if (!signers || c.skNum(signers) != 1) {
        c.skFree(signers);
        return std::string("not exactly one signer");
    }
    auto* signer = static_cast<X509*>(c.skValue(signers, 0));
    unsigned char fingerprint[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    bool digested = c.x509Digest(signer, c.sha256(), fingerprint, &n) == 1;
    std::string name = commonName(signer);
    c.skFree(signers);
    if (!digested) return std::string("cannot read the signer's certificate");
    return refuseUnlessPinned(fingerprint, n, name, publisher);
}

}  // namespace platform

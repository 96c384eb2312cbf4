// Authenticode in-process with OpenSSL: the PE file's digest (without its
// checksum, its certificate-table entry and the table itself) must equal the
// digest in the signed SpcIndirectDataContent, the signer's signature over
// that content must verify, and the signer must be the pinned certificate.
#include "platform/code-signature.h"
#include "platform/authenticode-openssl.h"
#include "platform/publisher-pin.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

namespace platform {
namespace {

constexpr std::size_t kMaxInstallerSize = 1u << 30;

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;

std::uint32_t u32(std::string_view b, std::size_t at) {
    auto c = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return c(0) | c(1) << 8 | c(2) << 16 | c(3) << 24;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Where the parts that the signature leaves out of the digest lie.
struct PeLayout {
    std::size_t checksum = 0;        // 4 bytes
    std::size_t securityEntry = 0;   // 8 bytes: the certificate table's offset and size
    std::size_t table = 0, tableSize = 0;
};

std::optional<PeLayout> peLayout(std::string_view file, std::string* why) {
    auto fail = [&](const char* text) {
        *why = text;
        return std::nullopt;
    };
    if (file.size() < 0x40 || file.substr(0, 2) != "MZ") return fail("not a Windows program");
    std::size_t pe = u32(file, 0x3C);
    if (pe > file.size() || file.size() - pe < 24 || file.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return fail("not a Windows program");
    std::size_t optional = pe + 24;
    std::size_t optionalSize = u16(file, pe + 20);
    if (optionalSize > file.size() - optional || optionalSize < 2) return fail("damaged program header");
    std::uint16_t magic = u16(file, optional);
    std::size_t directories, countAt;
    if (magic == 0x10b) {
        countAt = optional + 92;
        directories = optional + 96;
    } else if (magic == 0x20b) {
        countAt = optional + 108;
        directories = optional + 112;
    } else {
        return fail("damaged program header");
    }
    PeLayout layout;
    layout.checksum = optional + 64;
    layout.securityEntry = directories + 4 * 8;
    if (layout.securityEntry + 8 > optional + optionalSize || u32(file, countAt) < 5) return fail("not signed");
    layout.table = u32(file, layout.securityEntry);
    layout.tableSize = u32(file, layout.securityEntry + 4);
    if (layout.table == 0 || layout.tableSize == 0) return fail("not signed");
    // The table must be the file's end: bytes after it would be covered by
    // no digest.
    if (layout.table < layout.securityEntry + 8 || layout.table > file.size() ||
        layout.tableSize != file.size() - layout.table)
        return fail("damaged signature table");
    return layout;
}

// One DER element: its tag, where its content starts and how long it is.
struct Der {
    int tag = 0;
    const unsigned char* content = nullptr;
    long length = 0;
    const unsigned char* next = nullptr;
};

std::optional<Der> readDer(const unsigned char* at, long available) {
    Der der;
    int xclass = 0;
    const unsigned char* p = at;
    long length = 0;
    int rc = ASN1_get_object(&p, &length, &der.tag, &xclass, available);
    if (rc & 0x80 || rc == 0x21) return std::nullopt;  // error, or indefinite length
    der.content = p;
    der.length = length;
    der.next = p + length;
    return der;
}

struct SignedDigest {
    const EVP_MD* md = nullptr;
    std::string digest;
    const unsigned char* signedBytes = nullptr;  // the content without its own tag and length
    long signedLength = 0;
};

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//                                      messageDigest DigestInfo }
std::optional<SignedDigest> indirectData(PKCS7* p7, std::string* why) {
    auto fail = [&](const char* text) {
        *why = text;
        return std::nullopt;
    };
    if (!PKCS7_type_is_signed(p7) || !p7->d.sign->contents) return fail("not a signed program");
    PKCS7* contents = p7->d.sign->contents;
    ObjectPtr spcIndirectData(OBJ_txt2obj("1.3.6.1.4.1.311.2.1.4", 1));
    if (!spcIndirectData || OBJ_cmp(contents->type, spcIndirectData.get()) != 0) return fail("not an Authenticode signature");
    ASN1_TYPE* other = contents->d.other;
    if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence) return fail("damaged signature");
    const unsigned char* whole = other->value.sequence->data;
    long wholeLength = other->value.sequence->length;

    auto outer = readDer(whole, wholeLength);
    if (!outer || outer->tag != V_ASN1_SEQUENCE) return fail("damaged signature");
    auto data = readDer(outer->content, outer->length);
    if (!data) return fail("damaged signature");
    long left = outer->content + outer->length - data->next;
    auto digestInfo = readDer(data->next, left);
    if (!digestInfo || digestInfo->tag != V_ASN1_SEQUENCE) return fail("damaged signature");
    auto algorithm = readDer(digestInfo->content, digestInfo->length);
    if (!algorithm || algorithm->tag != V_ASN1_SEQUENCE) return fail("damaged signature");
    auto oid = readDer(algorithm->content, algorithm->length);
    if (!oid || oid->tag != V_ASN1_OBJECT) return fail("damaged signature");
    const unsigned char* oidStart = algorithm->content;
    ObjectPtr digestObject(d2i_ASN1_OBJECT(nullptr, &oidStart, oid->next - algorithm->content));
    if (!digestObject) return fail("damaged signature");
    auto digest = readDer(algorithm->next, digestInfo->content + digestInfo->length - algorithm->next);
    if (!digest || digest->tag != V_ASN1_OCTET_STRING) return fail("damaged signature");

    SignedDigest out;
    out.md = EVP_get_digestbynid(OBJ_obj2nid(digestObject.get()));
    if (!out.md) return fail("unknown digest in the signature");
    out.digest.assign(reinterpret_cast<const char*>(digest->content), static_cast<std::size_t>(digest->length));
    out.signedBytes = outer->content;
    out.signedLength = outer->length;
    return out;
}

// Authenticode lists exactly one digest algorithm in the SignedData, the
// one of the signed digest (which fileDigest has just used). Checked before
// PKCS7_verify: OpenSSL 3.0's leaks its copy of the content when it cannot
// start a listed digest.
bool listsOnlyTheSignedDigest(PKCS7* p7, const EVP_MD* md) {
    STACK_OF(X509_ALGOR)* algorithms = p7->d.sign->md_algs;
    if (sk_X509_ALGOR_num(algorithms) != 1) return false;
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, sk_X509_ALGOR_value(algorithms, 0));
    return object && OBJ_obj2nid(object) == EVP_MD_get_type(md);
}

std::optional<std::string> fileDigest(std::string_view file, const PeLayout& layout, const EVP_MD* md) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr)) return std::nullopt;
    auto add = [&](std::size_t from, std::size_t to) { return EVP_DigestUpdate(ctx.get(), file.data() + from, to - from); };
    if (!add(0, layout.checksum) || !add(layout.checksum + 4, layout.securityEntry) ||
        !add(layout.securityEntry + 8, layout.table))
        return std::nullopt;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_DigestFinal_ex(ctx.get(), out, &n)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), n);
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
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return verifyPublisherSignatureOfImage(bytes.str(), publisher);
}

std::optional<std::string> verifyPublisherSignatureOfImage(std::string_view file, const PublisherIdentity& publisher) {
    if (file.size() > kMaxInstallerSize) return std::string("file too large");

    std::string why;
    auto layout = peLayout(file, &why);
    if (!layout) return why;
    // WIN_CERTIFICATE: length, revision 2.0, type PKCS#7 SignedData.
    if (layout->tableSize < 8 || u16(file, layout->table + 4) != 0x0200 || u16(file, layout->table + 6) != 0x0002)
        return std::string("not an Authenticode signature");
    std::size_t certLength = u32(file, layout->table);
    if (certLength < 8 || certLength > layout->tableSize) return std::string("damaged signature table");
    const auto* der = reinterpret_cast<const unsigned char*>(file.data() + layout->table + 8);
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &der, static_cast<long>(certLength - 8)));
    if (!p7) return std::string("damaged signature");

    auto signedDigest = indirectData(p7.get(), &why);
    if (!signedDigest) return why;
    auto digest = fileDigest(file, *layout, signedDigest->md);
    if (!digest) return std::string("cannot compute the file's digest");
    if (*digest != signedDigest->digest) return std::string("the file was changed after it was signed");
    if (!listsOnlyTheSignedDigest(p7.get(), signedDigest->md))
        return std::string("damaged signature: it lists other digests than the signed one");

    // The signature over the content; the chain is not asked for: the pin
    // below is the trust.
    BioPtr content(BIO_new_mem_buf(signedDigest->signedBytes, static_cast<int>(signedDigest->signedLength)));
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

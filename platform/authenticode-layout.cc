#include "platform/authenticode-layout.h"

namespace platform {
namespace {

std::uint32_t u32(std::string_view b, std::size_t at) {
    auto c = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return c(0) | c(1) << 8 | c(2) << 16 | c(3) << 24;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
constexpr std::size_t roundUp8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// DER, as far as a signature's layout needs it: one element at a time from
// the front of a view, definite and minimal lengths only, no recursion.
constexpr unsigned char kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kOid = 0x06, kOctetString = 0x04,
                        kContext0 = 0xA0, kContext1 = 0xA1;

struct Element {
    unsigned char tag = 0;
    std::string_view content;
};

// Takes one element off the front of `in`. nullopt when the bytes are not
// one DER element that fits in `in`.
std::optional<Element> take(std::string_view& in) {
    if (in.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    Element element{byte(0), {}};
    if ((element.tag & 0x1F) == 0x1F) return std::nullopt;  // multi-byte tags: none in a signature's frame
    std::size_t length = byte(1), header = 2;
    if (length & 0x80) {
        std::size_t count = length & 0x7F;
        // 0: indefinite (BER, not DER); more than 4 bytes: longer than any file accepted.
        if (count == 0 || count > 4 || in.size() - 2 < count) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | byte(2 + i);
        // DER's shortest form: no leading zero byte, no long form below 128.
        if (byte(2) == 0 || length < 0x80) return std::nullopt;
        header += count;
    }
    if (length > in.size() - header) return std::nullopt;
    element.content = in.substr(header, length);
    in.remove_prefix(header + length);
    return element;
}

// The content of the element with `tag` at the front of `in`.
std::optional<std::string_view> take(std::string_view& in, unsigned char tag) {
    auto element = take(in);
    if (!element || element->tag != tag) return std::nullopt;
    return element->content;
}

// Object identifiers, as their DER content bytes.
constexpr std::string_view kSignedDataOid("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);          // 1.2.840.113549.1.7.2
constexpr std::string_view kSpcIndirectDataOid("\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x04", 10);  // 1.3.6.1.4.1.311.2.1.4
constexpr std::string_view kSpcPeImageDataOid("\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x0F", 10);   // 1.3.6.1.4.1.311.2.1.15
constexpr std::string_view kSha256Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);               // 2.16.840.1.101.3.4.2.1
constexpr std::string_view kSha384Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9);
constexpr std::string_view kSha512Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9);
constexpr std::string_view kSha1Oid("\x2B\x0E\x03\x02\x1A", 5);                     // 1.3.14.3.2.26
constexpr std::string_view kMd5Oid("\x2A\x86\x48\x86\xF7\x0D\x02\x05", 8);          // 1.2.840.113549.2.5

// The digest named by an AlgorithmIdentifier's content, or the reason it is
// not accepted. Both MD5 and SHA-1 have collisions that can be made: a file
// signed with them can be swapped for another with the same digest.
std::optional<SignedDigest> digestAlgorithm(std::string_view algorithmIdentifier, const char* what, std::string* why) {
    auto oid = take(algorithmIdentifier, kOid);
    if (!oid) {
        *why = "damaged signature";
        return std::nullopt;
    }
    if (*oid == kSha256Oid) return SignedDigest::sha256;
    if (*oid == kSha384Oid) return SignedDigest::sha384;
    if (*oid == kSha512Oid) return SignedDigest::sha512;
    std::string name = *oid == kSha1Oid ? "SHA-1" : *oid == kMd5Oid ? "MD5" : "an unknown algorithm";
    *why = std::string(what) + " is digested with " + name + "; SHA-256 or stronger is required";
    return std::nullopt;
}

std::size_t digestSize(SignedDigest digest) {
    switch (digest) {
        case SignedDigest::sha256: return 32;
        case SignedDigest::sha384: return 48;
        case SignedDigest::sha512: return 64;
    }
    return 0;
}

// Where the certificate table lies, from the PE headers.
bool readTable(std::string_view file, AuthenticodeLayout& layout, std::size_t& tableSize, std::string* why) {
    auto fail = [&](const char* text) {
        *why = text;
        return false;
    };
    if (file.size() < 0x40 || file.substr(0, 2) != "MZ") return fail("not a Windows program");
    std::size_t pe = u32(file, 0x3C);
    if (pe > file.size() || file.size() - pe < 24 || file.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return fail("not a Windows program");
    std::size_t optional = pe + 24;
    std::size_t optionalSize = u16(file, pe + 20);
    if (optionalSize > file.size() - optional || optionalSize < 2) return fail("damaged program header");
    std::size_t directories, countAt;
    switch (u16(file, optional)) {
        case 0x10b: countAt = optional + 92, directories = optional + 96; break;    // PE32
        case 0x20b: countAt = optional + 108, directories = optional + 112; break;  // PE32+
        default: return fail("damaged program header");
    }
    layout.checksumAt = optional + 64;
    layout.tableEntryAt = directories + 4 * 8;
    if (layout.tableEntryAt + 8 > optional + optionalSize || u32(file, countAt) < 5) return fail("not signed");
    layout.tableAt = u32(file, layout.tableEntryAt);
    tableSize = u32(file, layout.tableEntryAt + 4);
    if (layout.tableAt == 0 || tableSize == 0) return fail("not signed");
    // The digest skips the table, so every byte the table does not account
    // for is a byte no signature covers.
    if (layout.tableAt < layout.tableEntryAt + 8 || layout.tableAt > file.size() || tableSize > file.size() - layout.tableAt)
        return fail("damaged signature table: it overlaps the headers or lies outside the file");
    if (layout.tableAt + tableSize != file.size()) return fail("data after the signature table, which no signature covers");
    if (layout.tableAt % 8 != 0) return fail("damaged signature table: not on an 8-byte boundary");
    return true;
}

// The table's one entry and the DER signature in it.
bool readEntry(std::string_view file, std::size_t tableSize, AuthenticodeLayout& layout, std::string* why) {
    auto fail = [&](const char* text) {
        *why = text;
        return false;
    };
    std::string_view table = file.substr(layout.tableAt, tableSize);
    if (table.size() < 8) return fail("damaged signature table");
    std::size_t entryLength = u32(table, 0);
    if (u16(table, 4) != 0x0200 || u16(table, 6) != 0x0002) return fail("not an Authenticode signature");
    if (entryLength < 8 || entryLength > table.size() || roundUp8(entryLength) > table.size())
        return fail("damaged signature table");
    // A second entry would be bytes that WinVerifyTrust skips and no
    // signature covers.
    if (roundUp8(entryLength) < table.size()) return fail("more than one entry in the signature table");
    std::string_view rest = table.substr(8, entryLength - 8);
    std::string_view der = rest;
    if (!take(der)) return fail("damaged signature");
    layout.signature = rest.substr(0, rest.size() - der.size());
    // After the signature only the zeros that pad the entry to 8 bytes.
    std::size_t signatureEnd = 8 + layout.signature.size();
    if (roundUp8(signatureEnd) != table.size()) return fail("data after the signature in its table entry");
    if (table.substr(signatureEnd).find_first_not_of('\0') != std::string_view::npos)
        return fail("non-zero padding after the signature");
    return true;
}

// ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
//   ContentInfo { SpcIndirectData, [0] SpcIndirectDataContent },
//   [0] certificates, [1] crls, signerInfos } }
bool readSignedData(AuthenticodeLayout& layout, std::string* why) {
    auto fail = [&](const char* text) {
        *why = text;
        return false;
    };
    std::string_view whole = layout.signature;
    auto contentInfo = take(whole, kSequence);
    if (!contentInfo) return fail("damaged signature");
    auto type = take(*contentInfo, kOid);
    if (!type || *type != kSignedDataOid) return fail("not an Authenticode signature");
    auto explicitSignedData = take(*contentInfo, kContext0);
    if (!explicitSignedData || !contentInfo->empty()) return fail("damaged signature");
    auto signedData = take(*explicitSignedData, kSequence);
    if (!signedData || !explicitSignedData->empty()) return fail("damaged signature");
    if (!take(*signedData, kInteger) || !take(*signedData, kSet)) return fail("damaged signature");

    auto encapsulated = take(*signedData, kSequence);
    if (!encapsulated) return fail("damaged signature");
    auto contentType = take(*encapsulated, kOid);
    if (!contentType || *contentType != kSpcIndirectDataOid) return fail("not an Authenticode signature");
    auto explicitContent = take(*encapsulated, kContext0);
    if (!explicitContent || !encapsulated->empty()) return fail("damaged signature");
    auto indirect = take(*explicitContent, kSequence);
    if (!indirect || !explicitContent->empty()) return fail("damaged signature");
    layout.signedContent = *indirect;

    // SpcIndirectDataContent { SpcAttributeTypeAndOptionalValue { type, value },
    //                          DigestInfo { AlgorithmIdentifier, digest } }
    auto data = take(*indirect, kSequence);
    auto digestInfo = take(*indirect, kSequence);
    if (!data || !digestInfo || !indirect->empty()) return fail("damaged signature");
    auto dataType = take(*data, kOid);
    if (!dataType) return fail("damaged signature");
    // A signature over some other kind of content (a cabinet, a catalog)
    // says nothing about this program.
    if (*dataType != kSpcPeImageDataOid) return fail("the signed content is not a Windows program image");
    auto algorithm = take(*digestInfo, kSequence);
    auto digest = take(*digestInfo, kOctetString);
    if (!algorithm || !digest || !digestInfo->empty()) return fail("damaged signature");
    auto programDigest = digestAlgorithm(*algorithm, "the program", why);
    if (!programDigest) return false;
    if (digest->size() != digestSize(*programDigest)) return fail("damaged signature");
    layout.digestAlgorithm = *programDigest;
    layout.digest = *digest;

    if (!signedData->empty() && static_cast<unsigned char>((*signedData)[0]) == kContext0 && !take(*signedData))
        return fail("damaged signature");
    if (!signedData->empty() && static_cast<unsigned char>((*signedData)[0]) == kContext1 && !take(*signedData))
        return fail("damaged signature");
    auto signerInfos = take(*signedData, kSet);
    if (!signerInfos || !signedData->empty()) return fail("damaged signature");
    // SignerInfo { version, signer's certificate, digestAlgorithm, ... }: the
    // signed content is digested with this one, so it must be as strong.
    auto signer = take(*signerInfos, kSequence);
    if (!signer) return fail("damaged signature");
    if (!signerInfos->empty()) return fail("more than one signer");
    if (!take(*signer, kInteger) || !take(*signer)) return fail("damaged signature");
    auto signerAlgorithm = take(*signer, kSequence);
    if (!signerAlgorithm) return fail("damaged signature");
    return digestAlgorithm(*signerAlgorithm, "the signed content", why).has_value();
}

}  // namespace

std::optional<std::string> refuseSignedProgramSize(std::uint64_t size) {
    if (size > kMaxSignedProgramSize)
        return "file too large: " + std::to_string(size) + " bytes, more than an installer's " +
               std::to_string(kMaxSignedProgramSize);
    if (size < kMinSignedProgramSize) return "not a Windows program: " + std::to_string(size) + " bytes";
    return std::nullopt;
}

std::optional<AuthenticodeLayout> readAuthenticodeLayout(std::string_view file, std::string* why) {
    if (auto refused = refuseSignedProgramSize(file.size())) {
        *why = *refused;
        return std::nullopt;
    }
    AuthenticodeLayout layout;
    std::size_t tableSize = 0;
    if (!readTable(file, layout, tableSize, why) || !readEntry(file, tableSize, layout, why) ||
        !readSignedData(layout, why))
        return std::nullopt;
    return layout;
}

}  // namespace platform

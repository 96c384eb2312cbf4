// Signature checks of downloaded installers against programs signed at build
// time by a test publisher (and signed programs tampered with after
// signing), and the layout rules on hand-made bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/utf8-path.h"
#include "platform/authenticode-layout.h"
#include "platform/code-signature.h"
#include "signed-samples.h"

namespace corvalink {
namespace {

TEST(CodeSignature, OnlyAnIntactSignatureByThePinnedPublisherPasses) {
    if (!test::kHaveSignedSamples) GTEST_SKIP() << "needs openssl, osslsigncode and mingw-w64 at build time";
    const platform::PublisherIdentity publisher = test::testPublisher();
    const std::string fingerprint = test::testFingerprint("publisher");
    ASSERT_EQ(fingerprint.size(), 64u);
    std::string shouting;  // the same pin as Windows shows it: upper case, colons
    for (std::size_t i = 0; i < 64; ++i) {
        if (i && i % 2 == 0) shouting += ':';
        shouting += char(std::toupper(fingerprint[i]));
    }

    struct Case {
        const char* file;
        platform::PublisherIdentity pin;
        bool accepted;
        const char* reasonHas;
    };
    const std::array<Case, 8> kCases{{
        {"signed.exe", publisher, true, ""},
        {"signed.exe", {{shouting}, publisher.commonName}, true, ""},
        {"signed.exe", {{fingerprint}, ""}, true, ""},
        {"signed.exe", {{fingerprint}, "Corvalink"}, false, "another publisher"},
        {"other.exe", publisher, false, "another publisher (Someone Else)"},
        {"altered.exe", publisher, false, ""},
        {"unsigned.exe", publisher, false, ""},
        {"publisher.sha256", publisher, false, ""},  // not a program at all
    }};
    for (const auto& [file, pin, accepted, reasonHas] : kCases) {
        SCOPED_TRACE(std::string(file) + " pinned to " + pin.certificatesSha256.front() + " / " + pin.commonName);
        auto refused = platform::verifyPublisherSignature(fromPath(test::signedSample(file)), pin);
        EXPECT_EQ(!refused, accepted) << refused.value_or("");
        if (refused) {
            EXPECT_FALSE(refused->empty());
            EXPECT_NE(refused->find(reasonHas), std::string::npos) << *refused;
        }
    }
    EXPECT_TRUE(platform::verifyPublisherSignature(fromPath(test::signedSample("missing.exe")), publisher));
}

// Signed programs whose signature was left intact but whose layout hides
// bytes no signature covers, or whose signature is of the wrong kind or too
// weak. Each is refused for its own reason, on Windows before WinVerifyTrust
// sees it.
TEST(CodeSignature, TamperedOrWeakSignaturesAreRefusedForTheirReason) {
    if (!test::kHaveSignedSamples) GTEST_SKIP() << "needs openssl, osslsigncode and mingw-w64 at build time";
    struct Case {
        const char* file;
        const char* reason;  // nullptr: accepted
    };
    const std::array<Case, 10> kCases{{
        {"two-entries.exe", "more than one entry in the signature table"},
        {"inside-entry.exe", "data after the signature in its table entry"},
        {"padding.exe", "non-zero padding after the signature"},
        {"appended.exe", "data after the signature table, which no signature covers"},
        {"sha1.exe", "the program is digested with SHA-1; SHA-256 or stronger is required"},
        {"md5.exe", "the program is digested with MD5; SHA-256 or stronger is required"},
        {"cabinet-type.exe", "the signed content is not a Windows program image"},
        {"sha384.exe", nullptr},
        {"sha512.exe", nullptr},
        {"signed.exe", nullptr},
    }};
    for (const auto& [file, reason] : kCases) {
        SCOPED_TRACE(file);
        auto refused = platform::verifyPublisherSignature(fromPath(test::signedSample(file)), test::testPublisher());
        if (!reason) {
            EXPECT_FALSE(refused) << *refused;
        } else {
            EXPECT_EQ(refused.value_or("(accepted)"), reason);
        }
    }
}

// A renewed certificate (same name, new key) is accepted wherever it is
// pinned beside the current one, and only there.
TEST(CodeSignature, EitherPinnedCertificatePasses) {
    if (!test::kHaveSignedSamples) GTEST_SKIP() << "needs openssl, osslsigncode and mingw-w64 at build time";
    const std::string current = test::testFingerprint("publisher"), renewal = test::testFingerprint("renewal");
    ASSERT_NE(current, renewal);
    const std::string name = "Corvalink Test Publisher";
    struct Case {
        const char* file;
        platform::PublisherIdentity pin;
        bool accepted;
    };
    const std::array<Case, 9> kCases{{
        {"signed.exe", {{current, renewal}, name}, true},
        {"renewed.exe", {{current, renewal}, name}, true},
        {"renewed.exe", {{renewal, current}, name}, true},
        {"renewed.exe", {{current}, name}, false},
        {"signed.exe", {{renewal}, name}, false},
        {"other.exe", {{current, renewal}, name}, false},
        {"other.exe", {{current, renewal}, ""}, false},
        {"signed.exe", {{}, name}, false},
        {"signed.exe", {{"", current}, name}, true},
    }};
    for (const auto& [file, pin, accepted] : kCases) {
        SCOPED_TRACE(std::string(file) + " with " + std::to_string(pin.certificatesSha256.size()) + " pins");
        auto refused = platform::verifyPublisherSignature(fromPath(test::signedSample(file)), pin);
        EXPECT_EQ(!refused, accepted) << refused.value_or("");
        if (refused) {
            EXPECT_NE(refused->find("signed by another publisher"), std::string::npos) << *refused;
        }
    }
}

// The size is refused from the file system's answer: a file larger than any
// installer is not read (this one would take seconds and half a gigabyte).
TEST(CodeSignature, FilesOfNoInstallerSizeAreRefusedUnread) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::uint64_t size;
        const char* reasonHas;
    };
    const std::array<Case, 3> kCases{{
        {"huge.exe", platform::kMaxSignedProgramSize + 4096, "file too large"},
        {"tiny.exe", 60, "not a Windows program"},
        {"empty.exe", 0, "not a Windows program"},
    }};
    for (const auto& [name, size, reasonHas] : kCases) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = dir / name;
        test::writeFile(file, std::string("MZ").substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, 2))));
        std::filesystem::resize_file(file, size);  // sparse: nothing written
        auto refused = platform::verifyPublisherSignature(fromPath(file), platform::PublisherIdentity{});
        EXPECT_NE(refused.value_or("(accepted)").find(reasonHas), std::string::npos) << refused.value_or("(accepted)");
    }
}

// The layout rules on hand-made bytes: the parser reads outside input, so
// every length and offset in it is a lie it must survive.
namespace layout {

void putU16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
void putU32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// One DER element; lengths in the shortest form.
std::string der(unsigned char tag, std::string_view content) {
    std::string out(1, static_cast<char>(tag));
    std::size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string digits;
        for (; n; n >>= 8) digits.insert(digits.begin(), static_cast<char>(n & 0xFF));
        out += static_cast<char>(0x80 | digits.size());
        out += digits;
    }
    return out.append(content);
}
std::string seq(std::string_view content) { return der(0x30, content); }
std::string oid(std::string_view bytes) { return der(0x06, bytes); }

const std::string kSignedData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);
const std::string kSpcIndirectData("\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x04", 10);
const std::string kPeImage("\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x0F", 10);
const std::string kCabinet("\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x19", 10);
const std::string kSha256("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
const std::string kSha384("\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9);
const std::string kSha512("\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9);
const std::string kSha1("\x2B\x0E\x03\x02\x1A", 5);
const std::string kMd5("\x2A\x86\x48\x86\xF7\x0D\x02\x05", 8);

// The parts of a hand-made Authenticode signature a case changes.
struct Signature {
    std::string type = kSignedData;
    std::string contentType = kSpcIndirectData;
    std::string dataType = kPeImage;
    std::string digestAlgorithm = kSha256;
    std::size_t digestSize = 32;
    std::string signerDigestAlgorithm = kSha256;
    int signers = 1;
    std::size_t certificatesSize = 40;  // stands in for the certificates; sets the padding
};

std::string algorithm(const std::string& id) { return seq(oid(id) + der(0x05, "")); }

std::string signatureDer(const Signature& s) {
    const std::string indirect = seq(seq(oid(s.dataType) + seq("")) +
                                     seq(algorithm(s.digestAlgorithm) + der(0x04, std::string(s.digestSize, 'd'))));
    const std::string signer = seq(der(0x02, "\x01") + seq(seq("issuer") + der(0x02, "\x05")) +
                                   algorithm(s.signerDigestAlgorithm) + der(0x04, "signature"));
    std::string signers;
    for (int i = 0; i < s.signers; ++i) signers += signer;
    const std::string signedData =
        seq(der(0x02, "\x01") + der(0x31, algorithm(s.digestAlgorithm)) +
            seq(oid(s.contentType) + der(0xA0, indirect)) + der(0xA0, std::string(s.certificatesSize, 'c')) +
            der(0x31, signers));
    return seq(oid(s.type) + der(0xA0, signedData));
}

// A PE32+ program of 0x400 bytes of headers and code followed by its
// certificate table: one WIN_CERTIFICATE holding `signature`, padded with
// zeros to 8 bytes.
constexpr std::size_t kPe = 0x40, kOptional = kPe + 24, kChecksum = kOptional + 64, kTableEntry = kOptional + 112 + 32,
                      kTable = 0x400;
std::string program(const std::string& signature) {
    std::string b(kTable, '\0');
    b[0] = 'M', b[1] = 'Z';
    putU32(b, 0x3C, kPe);
    b.replace(kPe, 4, std::string("PE\0\0", 4));
    putU16(b, kPe + 4, 0x8664);
    putU16(b, kPe + 20, 240);  // the optional header's size: PE32+ with 16 data directories
    putU16(b, kOptional, 0x20b);
    putU32(b, kOptional + 108, 16);
    for (std::size_t i = kOptional + 240; i < kTable; ++i) b[i] = static_cast<char>(i * 7);  // "code"
    std::size_t entry = (8 + signature.size() + 7) / 8 * 8;
    std::string table(8, '\0');
    putU32(table, 0, static_cast<std::uint32_t>(entry));
    putU16(table, 4, 0x0200);
    putU16(table, 6, 0x0002);
    table += signature;
    table.resize(entry, '\0');
    putU32(b, kTableEntry, kTable);
    putU32(b, kTableEntry + 4, static_cast<std::uint32_t>(table.size()));
    return b + table;
}

// Replaces the signature's first bytes (its DER header) with `header`,
// keeping everything else.
std::function<void(std::string&)> derHeader(std::string header) {
    return [header](std::string& b) { b.replace(kTable + 8, header.size(), header); };
}

TEST(AuthenticodeLayout, AWellFormedSignatureGivesItsParts) {
    for (const auto& [digestOid, size, kind] :
         {std::tuple{kSha256, 32u, platform::SignedDigest::sha256}, std::tuple{kSha384, 48u, platform::SignedDigest::sha384},
          std::tuple{kSha512, 64u, platform::SignedDigest::sha512}}) {
        Signature s;
        s.digestAlgorithm = digestOid;
        s.digestSize = size;
        const std::string signature = signatureDer(s), file = program(signature);
        std::string why;
        auto parts = platform::readAuthenticodeLayout(file, &why);
        ASSERT_TRUE(parts) << why;
        EXPECT_EQ(parts->checksumAt, kChecksum);
        EXPECT_EQ(parts->tableEntryAt, kTableEntry);
        EXPECT_EQ(parts->tableAt, kTable);
        EXPECT_EQ(parts->signature, signature);
        EXPECT_EQ(parts->digestAlgorithm, kind);
        EXPECT_EQ(parts->digest, std::string(size, 'd'));
        // The content octets of SpcIndirectDataContent: its two members.
        EXPECT_EQ(parts->signedContent, seq(oid(kPeImage) + seq("")) + seq(algorithm(digestOid) +
                                                                            der(0x04, std::string(size, 'd'))));
    }
}

TEST(AuthenticodeLayout, EveryCutShortFileIsRefused) {
    const std::string file = program(signatureDer({}));
    for (std::size_t n = 0; n < file.size(); ++n) {
        const std::string cut = file.substr(0, n);  // a buffer of its own, so a read past it is a read out of bounds
        std::string why;
        EXPECT_FALSE(platform::readAuthenticodeLayout(cut, &why)) << n;
        EXPECT_FALSE(why.empty()) << n;
    }
}

TEST(AuthenticodeLayout, LyingHeadersAndLengthsAreRefused) {
    using Tamper = std::function<void(std::string&)>;
    struct Case {
        const char* what;
        Signature signature;
        Tamper tamper;
        const char* reason;
    };
    const std::size_t tableSize = program(signatureDer({})).size() - kTable;
    ASSERT_NE((8 + signatureDer({}).size()) % 8, 0u) << "the padding case needs padding to change";
    const std::vector<Case> kCases{
        {"no MZ", {}, [](std::string& b) { b[0] = 'X'; }, "not a Windows program"},
        {"PE header past the end", {}, [](std::string& b) { putU32(b, 0x3C, 0xFFFFFFF0); }, "not a Windows program"},
        {"PE header at the end", {}, [](std::string& b) { putU32(b, 0x3C, b.size() - 10); }, "not a Windows program"},
        {"optional header past the end", {}, [](std::string& b) { putU16(b, kPe + 20, 0xFFFF); },
         "damaged program header"},
        {"unknown optional header", {}, [](std::string& b) { putU16(b, kOptional, 0x107); }, "damaged program header"},
        {"no security directory", {}, [](std::string& b) { putU32(b, kOptional + 108, 4); }, "not signed"},
        {"optional header too short for it", {}, [](std::string& b) { putU16(b, kPe + 20, 112 + 36); }, "not signed"},
        {"no table", {}, [](std::string& b) { putU32(b, kTableEntry, 0), putU32(b, kTableEntry + 4, 0); }, "not signed"},
        {"table past the end", {}, [](std::string& b) { putU32(b, kTableEntry, 0xFFFFFFF8); },
         "damaged signature table: it overlaps the headers or lies outside the file"},
        {"huge table", {}, [](std::string& b) { putU32(b, kTableEntry + 4, 0xFFFFFFFF); },
         "damaged signature table: it overlaps the headers or lies outside the file"},
        {"table over the headers", {}, [](std::string& b) { putU32(b, kTableEntry, 0x40); },
         "damaged signature table: it overlaps the headers or lies outside the file"},
        {"bytes after the table", {}, [](std::string& b) { b += "appended"; },
         "data after the signature table, which no signature covers"},
        {"table off its boundary", {},
         [](std::string& b) {
             b.insert(kTable, 4, 'x');
             putU32(b, kTableEntry, kTable + 4);
         },
         "damaged signature table: not on an 8-byte boundary"},
        {"table smaller than an entry header", {},
         [](std::string& b) {
             b.resize(kTable + 4);
             putU32(b, kTableEntry + 4, 4);
         },
         "damaged signature table"},
        {"huge entry", {}, [](std::string& b) { putU32(b, kTable, 0xFFFFFFFF); }, "damaged signature table"},
        {"entry shorter than its header", {}, [](std::string& b) { putU32(b, kTable, 4); }, "damaged signature table"},
        {"X.509 entry", {}, [](std::string& b) { putU16(b, kTable + 6, 0x0001); }, "not an Authenticode signature"},
        {"old revision", {}, [](std::string& b) { putU16(b, kTable + 4, 0x0100); }, "not an Authenticode signature"},
        {"second entry", {},
         [&](std::string& b) {
             b += b.substr(kTable);
             putU32(b, kTableEntry + 4, static_cast<std::uint32_t>(2 * tableSize));
         },
         "more than one entry in the signature table"},
        {"bytes after the signature inside the entry", {},
         [&](std::string& b) {
             b += "unsigned payload";
             putU32(b, kTable, static_cast<std::uint32_t>(tableSize + 16));
             putU32(b, kTableEntry + 4, static_cast<std::uint32_t>(tableSize + 16));
         },
         "data after the signature in its table entry"},
        {"padding not zero", {}, [](std::string& b) { b.back() = 1; }, "non-zero padding after the signature"},
        {"signature longer than its entry", {}, derHeader(std::string("\x30\x82\x7F\xF0", 4)), "damaged signature"},
        {"four-gigabyte signature", {}, derHeader(std::string("\x30\x84\xFF\xFF\xFF\xFF", 6)), "damaged signature"},
        {"five length bytes", {}, derHeader(std::string("\x30\x85\x01\x00\x00\x00\x00", 7)), "damaged signature"},
        {"indefinite length", {}, derHeader(std::string("\x30\x80", 2)), "damaged signature"},
        {"length not in its shortest form", {}, derHeader(std::string("\x30\x83\x00\x01\x00", 5)), "damaged signature"},
        {"multi-byte tag", {}, derHeader(std::string("\x3F\x81", 2)), "damaged signature"},
        {"not SignedData", {.type = kSha256}, {}, "not an Authenticode signature"},
        {"not SpcIndirectData", {.contentType = kSignedData}, {}, "not an Authenticode signature"},
        {"a cabinet's signature", {.dataType = kCabinet}, {}, "the signed content is not a Windows program image"},
        {"SHA-1 program digest", {.digestAlgorithm = kSha1, .digestSize = 20}, {},
         "the program is digested with SHA-1; SHA-256 or stronger is required"},
        {"MD5 program digest", {.digestAlgorithm = kMd5, .digestSize = 16}, {},
         "the program is digested with MD5; SHA-256 or stronger is required"},
        {"unknown program digest", {.digestAlgorithm = kCabinet}, {},
         "the program is digested with an unknown algorithm; SHA-256 or stronger is required"},
        {"SHA-1 signer digest", {.signerDigestAlgorithm = kSha1}, {},
         "the signed content is digested with SHA-1; SHA-256 or stronger is required"},
        {"digest of the wrong size", {.digestSize = 20}, {}, "damaged signature"},
        {"two signers", {.signers = 2}, {}, "more than one signer"},
        {"no signer", {.signers = 0}, {}, "damaged signature"},
    };
    for (const auto& [what, signature, tamper, reason] : kCases) {
        SCOPED_TRACE(what);
        std::string file = program(signatureDer(signature));
        if (tamper) tamper(file);
        std::string why;
        EXPECT_FALSE(platform::readAuthenticodeLayout(file, &why));
        EXPECT_EQ(why, reason);
    }
}

TEST(AuthenticodeLayout, DeepNestingIsNoSignature) {
    std::string nested = "\x05\x00";
    for (int i = 0; i < 2000; ++i) nested = seq(nested);
    std::string why;
    EXPECT_FALSE(platform::readAuthenticodeLayout(program(nested), &why));
    EXPECT_EQ(why, "not an Authenticode signature");
}

TEST(AuthenticodeLayout, SizesOutsideAnInstallersAreRefused) {
    struct Case {
        std::uint64_t size;
        const char* reasonHas;  // nullptr: may be read
    };
    const std::array<Case, 6> kCases{{
        {0, "not a Windows program"},
        {platform::kMinSignedProgramSize - 1, "not a Windows program"},
        {platform::kMinSignedProgramSize, nullptr},
        {platform::kMaxSignedProgramSize, nullptr},
        {platform::kMaxSignedProgramSize + 1, "file too large"},
        {UINT64_MAX, "file too large"},
    }};
    for (const auto& [size, reasonHas] : kCases) {
        SCOPED_TRACE(size);
        auto refused = platform::refuseSignedProgramSize(size);
        EXPECT_EQ(!refused, !reasonHas);
        if (refused && reasonHas) {
            EXPECT_NE(refused->find(reasonHas), std::string::npos) << *refused;
        }
    }
}

}  // namespace layout

}  // namespace
}  // namespace corvalink

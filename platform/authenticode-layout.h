// Where a signed Windows program keeps its Authenticode signature, and the
// rules its layout must meet before any signature check looks at it. A pure
// parser over the file's bytes, the same code on every OS: the Windows check
// runs it before WinVerifyTrust (which by default lets unsigned bytes sit
// beside the signature), the OpenSSL check before its own digest and
// signature checks. Every length and offset it reads is checked against the
// bytes it was given; it never reads outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// No installer of ours comes near this; a larger download is refused
// before it is read.
inline constexpr std::uint64_t kMaxSignedProgramSize = 512ull << 20;
// The smallest file that can hold a PE header naming a certificate table:
// the DOS header (64), the PE signature and file header (24), a PE32
// optional header up to its fifth data directory (136).
inline constexpr std::uint64_t kMinSignedProgramSize = 64 + 24 + 136;

// nullopt when a file of `size` bytes may be read for a signature check;
// else the reason. Asked before the file is read.
std::optional<std::string> refuseSignedProgramSize(std::uint64_t size);

enum class SignedDigest { sha256, sha384, sha512 };

// The parts of a signed program that the signature checks need. The views
// point into the bytes given to readAuthenticodeLayout.
struct AuthenticodeLayout {
    // The signed digest covers the file from its start up to `tableAt`,
    // without the 4-byte checksum at `checksumAt` and the 8-byte data
    // directory entry at `tableEntryAt` that names the certificate table.
    std::size_t checksumAt = 0;
    std::size_t tableEntryAt = 0;
    std::size_t tableAt = 0;
    // The whole DER PKCS#7 ContentInfo (SignedData) of the table's one entry.
    std::string_view signature;
    // SpcIndirectDataContent without its own tag and length: the bytes whose
    // digest the signer signed.
    std::string_view signedContent;
    // The program's digest as signed, and its algorithm.
    SignedDigest digestAlgorithm = SignedDigest::sha256;
    std::string_view digest;
};

// The layout of `file` when it is a PE program of an accepted size whose
// certificate table
//   1. is named by data directory 4, starts on an 8-byte boundary after the
//      headers and ends exactly at the end of the file;
//   2. holds exactly one WIN_CERTIFICATE (revision 0x0200, type
//      PKCS_SIGNED_DATA), whose DER SignedData (length from its own DER
//      header) fills the entry up to the 8-byte alignment, and that padding
//      is all zeros;
// and whose signature
//   3. is one Authenticode SignedData (SpcIndirectDataContent) of a PE
//      image (SPC_PE_IMAGE_DATAOBJ), with one signer;
//   4. digests the program, and the signed content, with SHA-256, SHA-384
//      or SHA-512 (MD5 and SHA-1 are refused).
// Otherwise nullopt, with the reason in `*why`. Says nothing about whether
// the digest matches or the signature verifies.
std::optional<AuthenticodeLayout> readAuthenticodeLayout(std::string_view file, std::string* why);

}  // namespace platform

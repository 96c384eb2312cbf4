#include "tunnel/room-code.h"

#include <array>
#include <cstdint>

#include "common/product.h"
#include "platform/sha256.h"

namespace corvalink {
namespace {

bool isCodeChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Decodes the code point that starts at text[i] (a malformed sequence counts
// as one byte) and returns its length.
std::size_t decodeAt(std::string_view text, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) {
        cp = 0xFFFD;
        return 1;
    }
    cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

bool isUnicodeSpace(char32_t cp) {
    switch (cp) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

std::string sanitizeRoomCode(std::string_view text) {
    // Every byte of a multi-byte UTF-8 character is outside the allowed
    // ASCII set, so a run of disallowed bytes is exactly a run of disallowed
    // characters.
    std::string code;
    bool inRun = false;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (isCodeChar(c)) {
            code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
            inRun = false;
        } else if (!inRun) {
            code += '-';
            inRun = true;
        }
    }
    auto first = code.find_first_not_of('-');
    if (first == std::string::npos) return {};
    code = code.substr(first, code.find_last_not_of('-') - first + 1);
    if (code.size() > kMaxRoomCodeLength) code.resize(kMaxRoomCodeLength);
    return code;
}

std::string trimUnicodeSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        std::size_t len = decodeAt(text, begin, cp);
        if (!isUnicodeSpace(cp)) break;
        begin += len;
    }
    // Walk forward to find where the trailing run of spaces starts.
    std::size_t end = begin, i = begin;
    while (i < text.size()) {
        char32_t cp;
        std::size_t len = decodeAt(text, i, cp);
        i += len;
        if (!isUnicodeSpace(cp)) end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

NetworkIdentity deriveNetworkIdentity(std::string_view roomCode, std::string_view password) {
    std::string code = sanitizeRoomCode(roomCode);
    if (code.empty()) code = kDefaultRoomCode;
    NetworkIdentity id;
    id.networkName = "cvk-";
    for (char c : code) id.networkName += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;

    std::string material(kIdentitySalt);
    material += id.networkName;
    material += ':';
    material += trimUnicodeSpace(password);
    auto digest = platform::sha256(material);

    static constexpr char kHex[] = "0123456789abcdef";
    id.networkKey = "cvk-";
    for (std::size_t i = 0; i < 12; ++i) {
        id.networkKey += kHex[digest[i] >> 4];
        id.networkKey += kHex[digest[i] & 0x0F];
    }
    return id;
}

std::vector<std::string> relaysForRegion(std::string_view /*region*/) {
    std::string host(kRelayHost);
    return {"tcp://" + host + ":11010", "udp://" + host + ":11010", "ws://" + host + ":11011"};
}

}  // namespace corvalink

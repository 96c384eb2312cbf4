#include "tunnel/room-code.h"

#include <array>
#include <cstdint>

#include "common/product.h"
#include "common/text.h"
#include "platform/sha256.h"

namespace corvalink {
namespace {

bool isCodeChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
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

#include "tunnel/room-code.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/product.h"
#include "common/text.h"
#include "platform/sha256.h"

namespace corvalink {
namespace {

constexpr std::string_view kNetworkPrefix = "cvk-";
constexpr std::size_t kNetworkKeyBytes = 12;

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
    id.networkName = kNetworkPrefix;
    for (char c : code) id.networkName += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;

    std::string material(kIdentitySalt);
    material += id.networkName;
    material += ':';
    material += trimUnicodeSpace(password);
    auto digest = platform::sha256(material);

    static constexpr char kHex[] = "0123456789abcdef";
    id.networkKey = kNetworkPrefix;
    for (std::size_t i = 0; i < kNetworkKeyBytes; ++i) {
        id.networkKey += kHex[digest[i] >> 4];
        id.networkKey += kHex[digest[i] & 0x0F];
    }
    return id;
}

bool isDerivedNetworkName(std::string_view name) {
    if (!name.starts_with(kNetworkPrefix)) return false;
    std::string_view code = name.substr(kNetworkPrefix.size());
    if (code.empty() || code.size() > kMaxRoomCodeLength || code.front() == '-') return false;
    return std::all_of(code.begin(), code.end(), [](unsigned char c) { return isCodeChar(c) && !(c >= 'A' && c <= 'Z'); });
}

bool isDerivedNetworkKey(std::string_view key) {
    if (!key.starts_with(kNetworkPrefix)) return false;
    std::string_view hex = key.substr(kNetworkPrefix.size());
    return hex.size() == 2 * kNetworkKeyBytes &&
           std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> relaysForRegion(std::string_view /*region*/) {
    std::string host(kRelayHost);
    return {"tcp://" + host + ":11010", "udp://" + host + ":11010", "ws://" + host + ":11011"};
}

}  // namespace corvalink

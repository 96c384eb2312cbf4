// Room codes and the network identity derived from them. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvalink {

inline constexpr std::string_view kDefaultRoomCode = "SEA-OPEN";
inline constexpr std::size_t kMaxRoomCodeLength = 28;

// Every run of characters other than A-Z, a-z, 0-9, '_' and '-' becomes one
// '-'; then upper case, hyphens trimmed at both ends, cut to 28 characters.
// The result may be empty.
std::string sanitizeRoomCode(std::string_view text);

struct NetworkIdentity {
    std::string networkName;  // "cvk-" + cleaned code in lower case
    std::string networkKey;   // "cvk-" + 24 lower-case hex digits
};

// Cleans the code again (an empty one becomes "SEA-OPEN"); the password is
// trimmed of Unicode white space at both ends and otherwise used as typed.
NetworkIdentity deriveNetworkIdentity(std::string_view roomCode, std::string_view password);

// Whether a text has exactly the form deriveNetworkIdentity gives: the
// "cvk-" prefix and a cleaned code in lower case (1 to 28 of a-z, 0-9, '_',
// '-', not starting with '-'), or "cvk-" and 24 lower-case hex digits.
bool isDerivedNetworkName(std::string_view name);
bool isDerivedNetworkKey(std::string_view key);

// The engine's three relay URLs (tcp, udp, ws). Every region gets the same.
std::vector<std::string> relaysForRegion(std::string_view region);

}  // namespace corvalink

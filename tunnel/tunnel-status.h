// The state of the virtual LAN as every layer keeps, sends and shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "common/json.h"

namespace corvalink {

// One other player on the virtual LAN.
struct PeerMetric {
    std::string Hostname;
    std::string VirtualIP;
    std::string Cost;  // "p2p" (direct) or "relay"
    std::int64_t PingMs = 0;
    // As the engine names them ("FullCone"; "tcp,udp"), empty when it does
    // not. Only the diagnostics report carries them; the status JSON does not.
    std::string NatType{};
    std::string TunnelProto{};

    bool operator==(const PeerMetric&) const = default;
};

// A game server that answered the info query on a peer's address.
struct LANGame {
    std::string Peer;     // the peer's host name
    std::string Address;  // "10.126.126.3:27015": the peer's address and the game's port
    std::string Name;
    std::string Map;
    std::string Game;
    std::int64_t Players = 0;
    std::int64_t MaxPlayers = 0;
    bool Password = false;

    bool operator==(const LANGame&) const = default;
};

struct TunnelStatus {
    bool Connected = false;
    bool Connecting = false;
    std::string RoomID;
    std::string NetworkName;
    std::string VirtualIP;
    std::string ConnType;  // "idle", "connecting", "p2p", "relay"; empty before the first connect
    std::int64_t AvgPingMs = 0;
    std::vector<PeerMetric> Peers;
    std::string LastError;
    bool AdminMode = false;
    std::vector<LANGame> Games;

    bool operator==(const TunnelStatus&) const = default;
};

Json peerMetricToJson(const PeerMetric& peer);
Json lanGameToJson(const LANGame& game);

// Keys in field order; "peers" and "games" are null when there are none and
// "last_error" is left out when empty. "games" comes last, after every key
// older readers know (they ignore it).
Json tunnelStatusToJson(const TunnelStatus& status);

// Reads a status as another process sent it. Strict: nullopt when the text
// is not a status (wrong types included). Lenient: whatever fields decode,
// the rest empty; text that is not JSON gives the empty status.
std::optional<TunnelStatus> tunnelStatusFromJson(std::string_view body);
TunnelStatus tunnelStatusFromJsonLeniently(std::string_view body);

}  // namespace corvalink

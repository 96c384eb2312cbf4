#include "tunnel/tunnel-status.h"

#include "common/request-decoder.h"

namespace corvalink {

Json peerMetricToJson(const PeerMetric& peer) {
    Json j = Json::object();
    j["hostname"] = peer.Hostname;
    j["virtual_ip"] = peer.VirtualIP;
    j["cost"] = peer.Cost;
    j["ping_ms"] = peer.PingMs;
    return j;
}

Json lanGameToJson(const LANGame& game) {
    Json j = Json::object();
    j["peer"] = game.Peer;
    j["address"] = game.Address;
    j["name"] = game.Name;
    j["map"] = game.Map;
    j["game"] = game.Game;
    j["players"] = game.Players;
    j["max_players"] = game.MaxPlayers;
    j["password"] = game.Password;
    return j;
}

Json tunnelStatusToJson(const TunnelStatus& status) {
    Json j = Json::object();
    j["connected"] = status.Connected;
    j["connecting"] = status.Connecting;
    j["room_id"] = status.RoomID;
    j["network_name"] = status.NetworkName;
    j["virtual_ip"] = status.VirtualIP;
    j["conn_type"] = status.ConnType;
    j["avg_ping_ms"] = status.AvgPingMs;
    if (status.Peers.empty()) {
        j["peers"] = nullptr;
    } else {
        j["peers"] = Json::array();
        for (const auto& p : status.Peers) j["peers"].push_back(peerMetricToJson(p));
    }
    if (!status.LastError.empty()) j["last_error"] = status.LastError;
    j["admin_mode"] = status.AdminMode;
    if (status.Games.empty()) {
        j["games"] = nullptr;
    } else {
        j["games"] = Json::array();
        for (const auto& g : status.Games) j["games"].push_back(lanGameToJson(g));
    }
    return j;
}

namespace {

// Fills `out` from `body`; false when a value has the wrong type (the lenient
// reader then keeps what it got).
bool readStatus(std::string_view body, bool lenient, TunnelStatus& out) {
    std::optional<bool> connected, connecting, admin;
    std::optional<std::string> room, name, ip, type, error;
    std::optional<std::int64_t> ping;
    std::optional<RawJson> peers, games;
    std::initializer_list<DecodedField> fields{{"connected", &connected}, {"connecting", &connecting},
                                               {"room_id", &room},        {"network_name", &name},
                                               {"virtual_ip", &ip},       {"conn_type", &type},
                                               {"avg_ping_ms", &ping},    {"peers", &peers},
                                               {"last_error", &error},    {"admin_mode", &admin},
                                               {"games", &games}};
    bool ok = lenient ? decodeJsonObjectLeniently(body, fields) : decodeJsonObject(body, fields);
    out.Connected = connected.value_or(false);
    out.Connecting = connecting.value_or(false);
    out.RoomID = room.value_or("");
    out.NetworkName = name.value_or("");
    out.VirtualIP = ip.value_or("");
    out.ConnType = type.value_or("");
    out.AvgPingMs = ping.value_or(0);
    out.LastError = error.value_or("");
    out.AdminMode = admin.value_or(false);
    if (peers && !peers->is_array()) {
        if (!lenient) return false;
        peers.reset();
    }
    if (games && !games->is_array()) {
        if (!lenient) return false;
        games.reset();
    }
    if (peers) {
        for (const auto& item : *peers) {
            if (item.is_null()) continue;
            std::optional<std::string> host, peerIp, cost;
            std::optional<std::int64_t> pingMs;
            std::initializer_list<DecodedField> peerFields{
                {"hostname", &host}, {"virtual_ip", &peerIp}, {"cost", &cost}, {"ping_ms", &pingMs}};
            std::string text = item.dump();
            bool itemOk = lenient ? decodeJsonObjectLeniently(text, peerFields) : decodeJsonObject(text, peerFields);
            if (!itemOk && !lenient) return false;
            out.Peers.push_back({host.value_or(""), peerIp.value_or(""), cost.value_or(""), pingMs.value_or(0), "", ""});
        }
    }
    if (games) {
        for (const auto& item : *games) {
            if (item.is_null()) continue;
            std::optional<std::string> peer, address, title, map, game;
            std::optional<std::int64_t> players, maxPlayers;
            std::optional<bool> password;
            std::initializer_list<DecodedField> gameFields{
                {"peer", &peer}, {"address", &address},  {"name", &title},           {"map", &map},
                {"game", &game}, {"players", &players}, {"max_players", &maxPlayers}, {"password", &password}};
            std::string text = item.dump();
            bool itemOk = lenient ? decodeJsonObjectLeniently(text, gameFields) : decodeJsonObject(text, gameFields);
            if (!itemOk) {
                if (!lenient) return false;
                continue;  // not a record: nothing to show
            }
            out.Games.push_back({peer.value_or(""), address.value_or(""), title.value_or(""), map.value_or(""),
                                 game.value_or(""), players.value_or(0), maxPlayers.value_or(0),
                                 password.value_or(false)});
        }
    }
    return ok;
}

}  // namespace

std::optional<TunnelStatus> tunnelStatusFromJson(std::string_view body) {
    TunnelStatus status;
    if (!readStatus(body, false, status)) return std::nullopt;
    return status;
}

TunnelStatus tunnelStatusFromJsonLeniently(std::string_view body) {
    TunnelStatus status;
    if (!readStatus(body, true, status)) return TunnelStatus{};
    return status;
}

}  // namespace corvalink

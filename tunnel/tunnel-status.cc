#include "tunnel/tunnel-status.h"

namespace corvalink {

Json peerMetricToJson(const PeerMetric& peer) {
    Json j = Json::object();
    j["hostname"] = peer.Hostname;
    j["virtual_ip"] = peer.VirtualIP;
    j["cost"] = peer.Cost;
    j["ping_ms"] = peer.PingMs;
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
    return j;
}

}  // namespace corvalink

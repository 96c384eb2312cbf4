#include "service/connect-check.h"

#include <algorithm>

#include "tunnel/room-code.h"

namespace corvalink {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::optional<std::string> refuseConnectRequest(const ConnectRequest& request,
                                                const std::vector<std::string>& adminRelays) {
    if (request.roomId.empty() || sanitizeRoomCode(request.roomId) != request.roomId)
        return "room_id is not a room code";
    if (!isDerivedNetworkName(request.networkName)) return "network_name is not a Corvalink network name";
    if (!isDerivedNetworkKey(request.networkKey)) return "network_key is not a Corvalink network key";
    const std::vector<std::string> ownRelays = relaysForRegion("");
    for (const auto& url : request.relayUrls) {
        if (!contains(ownRelays, url) && !contains(adminRelays, url))
            return "relay not accepted: " + url + " (an administrator can list it in settings.json)";
    }
    return std::nullopt;
}

}  // namespace corvalink

// What /svc/connect lets a caller start. Any local program can ask, and the
// engine runs with administrator rights, so the service starts it only for
// what the desktop itself would derive: a network name and key of the room
// code's forms, and relays the program or an administrator chose.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvalink {

struct ConnectRequest {
    std::string roomId;  // a cleaned room code
    std::string nick;    // any text: the engine gets its cleaned host name
    std::string networkName;
    std::string networkKey;
    std::vector<std::string> relayUrls;
};

// nullopt when every value is acceptable, else why not, in words for the
// player. `adminRelays` are the relays settings.json accepts besides the
// program's own (relaysForRegion). The reason never quotes the network key.
std::optional<std::string> refuseConnectRequest(const ConnectRequest& request,
                                                const std::vector<std::string>& adminRelays);

}  // namespace corvalink

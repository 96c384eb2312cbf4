// The desktop's side of the service API: find the privileged service and ask
// it for status, connect and disconnect. One client for the whole process;
// 3 s for each whole exchange; calls never throw, every caller has a
// fallback.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/loopback-http-client.h"
#include "service/service-address.h"
#include "tunnel/tunnel-status.h"

namespace corvalink {

inline constexpr std::chrono::milliseconds kServiceTimeout{3000};

struct ServiceConnectResult {
    TunnelStatus status;               // admin_mode true on success
    std::optional<std::string> error;  // the text the user sees
};

class ServiceClient {
public:
    explicit ServiceClient(std::uint16_t port = kServicePort, std::chrono::milliseconds timeout = kServiceTimeout);

    // True when /svc/health answers 200.
    bool isServiceRunning();

    // The service's status (admin_mode true) when /svc/status answers 200
    // with a valid status; nullopt otherwise.
    std::optional<TunnelStatus> serviceGetStatus();

    // Hands a connect request (room_id, nick, network_name, network_key,
    // relay_urls) to the service.
    ServiceConnectResult serviceConnect(const Json& request);

    // The status from the reply whenever the service answered at all, with
    // admin_mode true; nullopt when it did not answer.
    std::optional<TunnelStatus> serviceDisconnect();

private:
    std::optional<LoopbackReply> call(const std::string& method, const std::string& path, const std::string& body,
                                      std::string* error);

    LoopbackHttpClient http_;
};

}  // namespace corvalink

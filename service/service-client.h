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
#include "service/diagnostics-endpoint.h"
#include "service/service-address.h"
#include "service/update-installer.h"
#include "toolkit/fix-result.h"
#include "tunnel/tunnel-status.h"

namespace corvalink {

inline constexpr std::chrono::milliseconds kServiceTimeout{3000};
// A toolkit action downloads files and changes Windows features.
inline constexpr std::chrono::milliseconds kServiceFixTimeout{45000};
// An update reads the record and downloads the installer, 120 s each at most.
inline constexpr std::chrono::milliseconds kServiceUpdateTimeout{250000};

struct ServiceConnectResult {
    TunnelStatus status;               // admin_mode true on success
    std::optional<std::string> error;  // the text the user sees
};

struct ServiceFixOutcome {
    // The service's result, when it answered 200 with a FixResult.
    std::optional<FixResult> result;
    // The service took the request but did not answer within the time
    // limit: it may still be working on the game folder.
    bool overdue = false;
    // The service refused the game folder (403, kFolderNotAcceptedPrefix):
    // its reason.
    std::optional<std::string> folderRefused;
};

class ServiceClient {
public:
    explicit ServiceClient(std::uint16_t port = kServicePort, std::chrono::milliseconds timeout = kServiceTimeout,
                           std::chrono::milliseconds fixTimeout = kServiceFixTimeout,
                           std::chrono::milliseconds updateTimeout = kServiceUpdateTimeout);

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

    // Hands a toolkit action to the service's /svc/fix, on a client of its
    // own with the fix time limit. Sends action, exe_path and dl_base_url.
    ServiceFixOutcome serviceApplyToolkit(const std::string& action, const std::string& exePath,
                                          const std::string& dlBaseUrl);

    // Hands the self-update to the service's /svc/update, on a client of its
    // own with the update time limit. nullopt when no service took the
    // request; a reply that is no update reply, or none in time, is a
    // failure with a text for the player.
    std::optional<UpdateOutcome> serviceUpdate();

    // The service's facts for the diagnostics report when /svc/diagnostics
    // answers 200 with them; nullopt otherwise (a service from before it
    // existed answers 404).
    std::optional<ServiceDiagnostics> serviceDiagnostics();

private:
    std::optional<LoopbackReply> call(const std::string& method, const std::string& path, const std::string& body,
                                      std::string* error);

    const std::uint16_t port_;
    const std::chrono::milliseconds fixTimeout_;
    const std::chrono::milliseconds updateTimeout_;
    LoopbackHttpClient http_;
};

}  // namespace corvalink

// /svc/diagnostics: what only the service knows for the player's
// diagnostics report: its version, its engine folder and files, the
// engine's version, its download base, the relays of the running engine,
// its last error and its LAN helper's last round, with the tunnel and each
// peer's NAT type and tunnel protocol. Read-only. Never a secret: every
// text in the reply has the running network's key masked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http-types.h"
#include "common/json.h"
#include "tunnel/easytier-manager.h"
#include "tunnel/engine-files.h"
#include "tunnel/tunnel-status.h"

namespace corvalink {

using WallClock = std::chrono::system_clock;

// For the engine's --version answer in a report: a hung core must not hold
// the reply past the desktop's time limit for the exchange.
inline constexpr std::chrono::milliseconds kDiagnosticsVersionLimit{2000};

struct ServiceDiagnostics {
    std::string version;  // the service program's
    EngineFolderFacts engine;
    std::string downloadBase;
    std::vector<std::string> relays;       // the running engine's; empty when none runs
    std::vector<std::string> adminRelays;  // accepted besides the program's own (settings.json)
    std::optional<WallClock::time_point> lanHelperLastRound;  // to the millisecond
    TunnelStatus tunnel;  // peers with NatType and TunnelProto; its LastError is the engine's last error

    bool operator==(const ServiceDiagnostics&) const = default;
};

// The status JSON (tunnelStatusToJson) whose peer records also carry
// "nat_type" and "tunnel_proto" at their end, and its reader: strict as
// tunnelStatusFromJson, those two keys optional.
Json tunnelStatusWithPeerDetailsToJson(const TunnelStatus& status);
std::optional<TunnelStatus> tunnelStatusWithPeerDetailsFromJson(const Json& value);

Json serviceDiagnosticsToJson(const ServiceDiagnostics& facts);
// nullopt when `body` is not such a reply.
std::optional<ServiceDiagnostics> serviceDiagnosticsFromJson(std::string_view body);

// Where the service's settings and its LAN helper are asked, on each request.
struct ServiceDiagnosticsSources {
    std::function<std::string()> downloadBase;
    std::function<std::vector<std::string>()> adminRelays;
    std::function<std::optional<WallClock::time_point>()> lanHelperLastRound;
    std::chrono::milliseconds versionLimit = kDiagnosticsVersionLimit;
};

// 200 with serviceDiagnosticsToJson, every text masked with
// et.redactRunSecretInJson. Blocks while the core answers --version.
HttpReply handleServiceDiagnostics(EasyTierManager& et, const ServiceDiagnosticsSources& sources,
                                   const HttpRequest& request);

}  // namespace corvalink

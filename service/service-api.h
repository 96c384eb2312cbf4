// The service API on 127.0.0.1:27998: health, status, connect, disconnect,
// fix, update and diagnostics. Every status it gives carries admin_mode true.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/http-server.h"
#include "service/diagnostics-endpoint.h"
#include "service/fix-endpoint.h"
#include "service/update-endpoint.h"
#include "tunnel/easytier-manager.h"

namespace corvalink {

HttpReply handleServiceHealth(const HttpRequest& request);
HttpReply handleServiceStatus(EasyTierManager& et, const HttpRequest& request);
// Relays an administrator accepts besides the program's own, asked for on
// each request.
using AdminRelaysSource = std::function<std::vector<std::string>()>;

// 400 with the reason, and no engine started, for a value that is not what
// the desktop derives (refuseConnectRequest).
HttpReply handleServiceConnect(EasyTierManager& et, const AdminRelaysSource& adminRelays, const HttpRequest& request);
HttpReply handleServiceDisconnect(EasyTierManager& et, const HttpRequest& request);

using LanRoundSource = std::function<std::optional<WallClock::time_point>()>;

// What the routes read from the rest of the service, each when a request
// needs it.
struct ServiceSources {
    DownloadBaseSource downloadBase = {};    // /svc/fix, /svc/diagnostics
    ProtectedFolders protectedFolders = {};  // /svc/fix
    AdminRelaysSource adminRelays = {};      // /svc/connect, /svc/diagnostics
    ServiceUpdateSource update = {};         // /svc/update
    LanRoundSource lanHelperLastRound = {};  // /svc/diagnostics
};

// The routes in registration order; every other path is not found.
std::vector<HttpRoute> serviceApiRoutes(EasyTierManager& et, ServiceSources sources);

}  // namespace corvalink

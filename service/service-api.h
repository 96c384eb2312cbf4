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

// The routes in registration order; every other path is not found.
// `/svc/fix` takes its download base and protected folders from here,
// `/svc/connect` the relays an administrator accepts; `/svc/diagnostics`
// both and when the LAN helper last ran.
using LanRoundSource = std::function<std::optional<WallClock::time_point>()>;
std::vector<HttpRoute> serviceApiRoutes(EasyTierManager& et, DownloadBaseSource downloadBase,
                                        ProtectedFolders protectedFolders, AdminRelaysSource adminRelays = {},
                                        ServiceUpdateSource update = {}, LanRoundSource lanHelperLastRound = {});

}  // namespace corvalink

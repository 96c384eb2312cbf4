#include "desktop/local-api.h"

#include "desktop/app.h"
#include "desktop/core-endpoints.h"
#include "desktop/diagnostics-endpoint.h"
#include "desktop/room-endpoints.h"
#include "desktop/toolkit-endpoints.h"
#include "desktop/update-endpoints.h"

namespace corvalink {

const std::vector<LocalRoute>& localApiTable() {
    static const std::vector<LocalRoute> kTable{
        {"/local/state", handleState, kReadOnlyRoute},
        {"/local/heartbeat", handleHeartbeat, kReadOnlyRoute},
        {"/local/deeplink", handleDeeplink, kPostJsonActionRoute},
        {"/local/config", handleConfig, kPostJsonActionRoute},
        {"/local/quick-connect", handleQuickConnect, waitsLong(kPostJsonActionRoute)},
        {"/local/disconnect", handleDisconnect, waitsLong(kActionRoute)},
        {"/local/browse-toolkit", handleBrowseToolkit, waitsLong(kActionRoute)},
        {"/local/toolkit", handleToolkit, waitsLong(kPostJsonActionRoute)},
        {"/local/update-check", handleUpdateCheck, waitsLong(kReadOnlyRoute)},
        {"/local/diagnostics", handleDiagnostics, waitsLong(kReadOnlyRoute)},
        {"/local/apply-update", handleApplyUpdate, waitsLong(kPostActionRoute)},
        {"/local/open-url", handleOpenUrl, kActionRoute},
        {"/local/quit", handleQuit, kActionRoute},
    };
    return kTable;
}

std::vector<HttpRoute> localApiRoutes(const std::shared_ptr<App>& app) {
    std::vector<HttpRoute> routes;
    for (const LocalRoute& route : localApiTable()) {
        routes.push_back({std::string(route.path),
                          [app, handler = route.handler](const HttpRequest& request) { return handler(*app, request); },
                          route.facts});
    }
    return routes;
}

}  // namespace corvalink

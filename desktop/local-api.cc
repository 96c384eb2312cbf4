#include "desktop/local-api.h"

#include "desktop/app.h"
#include "desktop/core-endpoints.h"
#include "desktop/room-endpoints.h"
#include "desktop/toolkit-endpoints.h"
#include "desktop/update-endpoints.h"

namespace corvalink {

std::vector<HttpRoute> localApiRoutes(const std::shared_ptr<App>& app) {
    auto bind = [app](HttpReply (*handler)(App&, const HttpRequest&)) {
        return [app, handler](const HttpRequest& request) { return handler(*app, request); };
    };
    return {
        {"/local/state", bind(handleState)},
        {"/local/heartbeat", bind(handleHeartbeat)},
        {"/local/deeplink", bind(handleDeeplink)},
        {"/local/config", bind(handleConfig)},
        {"/local/quick-connect", bind(handleQuickConnect)},
        {"/local/disconnect", bind(handleDisconnect)},
        {"/local/browse-toolkit", bind(handleBrowseToolkit)},
        {"/local/toolkit", bind(handleToolkit)},
        {"/local/update-check", bind(handleUpdateCheck)},
        {"/local/apply-update", bind(handleApplyUpdate)},
        {"/local/open-url", bind(handleOpenUrl)},
        {"/local/quit", bind(handleQuit)},
    };
}

}  // namespace corvalink

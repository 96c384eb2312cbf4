#include "desktop/local-api.h"

#include "desktop/app.h"
#include "desktop/core-endpoints.h"

namespace corvalink {

std::vector<HttpRoute> localApiRoutes(const std::shared_ptr<App>& app) {
    auto bind = [app](HttpReply (*handler)(App&, const HttpRequest&)) {
        return [app, handler](const HttpRequest& request) { return handler(*app, request); };
    };
    return {
        {"/local/deeplink", bind(handleDeeplink)},
        {"/local/quit", bind(handleQuit)},
    };
}

}  // namespace corvalink

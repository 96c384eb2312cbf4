// The local control API's route table.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/http-server.h"

namespace corvalink {

class App;

using LocalHandler = HttpReply (*)(App&, const HttpRequest&);

struct LocalRoute {
    std::string_view path;
    LocalHandler handler;
    RouteFacts facts;
};

// The /local/ routes in registration order, each with what it needs of a
// request; every other path falls to the embedded control page
// (serveEmbeddedFile).
const std::vector<LocalRoute>& localApiTable();

// The same routes, bound to `app`.
std::vector<HttpRoute> localApiRoutes(const std::shared_ptr<App>& app);

}  // namespace corvalink

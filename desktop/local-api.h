// The local control API's route table.
#pragma once

#include <memory>
#include <vector>

#include "common/http-server.h"

namespace corvalink {

class App;

// The /local/ routes in registration order; every other path falls to the
// embedded control page (serveEmbeddedFile).
std::vector<HttpRoute> localApiRoutes(const std::shared_ptr<App>& app);

}  // namespace corvalink

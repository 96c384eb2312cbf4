// Calling handlers the way the servers do, through their route tables, so a
// route's facts (405 for a POST-only route) apply without sockets or policy.
#pragma once

#include <string_view>
#include <vector>

#include "common/http-server.h"
#include "desktop/local-api.h"

namespace corvalink::test {

// `request` sent to `path` of `routes`; a path no route names is 404.
HttpReply callRoute(const std::vector<HttpRoute>& routes, std::string_view path, HttpRequest request);

// `request` sent to the local API route whose handler is `handler`.
HttpReply callLocalRoute(LocalHandler handler, App& app, HttpRequest request);

}  // namespace corvalink::test

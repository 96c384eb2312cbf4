#include "route-call.h"

#include <gtest/gtest.h>

namespace corvalink::test {

HttpReply callRoute(const std::vector<HttpRoute>& routes, std::string_view path, HttpRequest request) {
    request.path = std::string(path);
    return answerRequest(routes, [](const HttpRequest&) { return notFoundReply(); }, HttpPolicy{}, request);
}

HttpReply callLocalRoute(LocalHandler handler, App& app, HttpRequest request) {
    for (const LocalRoute& route : localApiTable()) {
        if (route.handler != handler) continue;
        HttpRoute bound{std::string(route.path), [&app, handler](const HttpRequest& r) { return handler(app, r); },
                        route.facts};
        return callRoute({bound}, route.path, std::move(request));
    }
    ADD_FAILURE() << "the handler is not in the local API's route table";
    return notFoundReply();
}

}  // namespace corvalink::test

#include "desktop/local-api-policy.h"

#include "common/json-reply.h"
#include "common/loopback-guard.h"
#include "common/text.h"

namespace corvalink {
namespace {

std::optional<HttpReply> admit(const HttpRequest& request, const RouteFacts& facts) {
    if (!hostIsThisServer(request)) return forbiddenReply("request refused: unknown Host");
    if (!request.path.starts_with("/local/")) return std::nullopt;

    const std::string site = request.header("sec-fetch-site");
    if (!site.empty() && site != "same-origin" && site != "none") return forbiddenReply("cross-site request refused");
    // "none" is a navigation the user started outside any page: typed, a
    // bookmark, or a link clicked in a game or chat program, which opens in
    // the default browser. Such a link may show something, never act: one
    // posted link would otherwise end every reader's Corvalink.
    if (site == "none" && facts.changesState)
        return forbiddenReply("request refused: links from outside the control page cannot change anything");
    const std::string own = ownOrigin(request);
    if (request.headers.contains("origin") && lowerAscii(request.header("origin")) != own)
        return forbiddenReply("cross-site request refused");
    if (request.headers.contains("referer") && originOf(request.header("referer")) != own)
        return forbiddenReply("cross-site request refused");

    return refuseUnlessJsonBody(request, facts);
}

}  // namespace

HttpPolicy localApiPolicy() {
    return {admit,
            {{"X-Content-Type-Options", "nosniff"},
             {"X-Frame-Options", "DENY"},
             {"Content-Security-Policy", "frame-ancestors 'none'"}}};
}

}  // namespace corvalink

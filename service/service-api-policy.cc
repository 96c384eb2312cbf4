#include "service/service-api-policy.h"

#include "common/loopback-guard.h"
#include "common/text.h"
#include "service/service-address.h"

namespace corvalink {
namespace {

std::optional<HttpReply> admit(const HttpRequest& request, const RouteFacts& facts) {
    if (!hostIsThisServer(request)) return forbiddenReply("request refused: unknown Host");
    for (const auto& [name, value] : request.headers) {
        if (name == "origin" || name == "referer" || name.starts_with("sec-fetch-"))
            return forbiddenReply("browser requests are not accepted");
    }
    if (request.path != kServiceHealthPath && request.header(lowerAscii(kServiceClientHeader)) != kServiceClientMark)
        return forbiddenReply(std::string("request refused: missing ") + std::string(kServiceClientHeader) + " header");
    return refuseUnlessJsonBody(request, facts);
}

}  // namespace

HttpPolicy serviceApiPolicy() { return {admit, {{"X-Content-Type-Options", "nosniff"}}}; }

}  // namespace corvalink

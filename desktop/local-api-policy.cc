#include "desktop/local-api-policy.h"

#include <array>

#include "common/json-reply.h"
#include "common/loopback-guard.h"
#include "common/text.h"

namespace corvalink {
namespace {

// The endpoints whose POST body is a JSON object.
constexpr std::array<std::string_view, 4> kJsonBodyPaths{"/local/deeplink", "/local/config", "/local/quick-connect",
                                                         "/local/toolkit"};

bool isJsonContentType(std::string_view value) {
    return trimUnicodeSpace(lowerAscii(value.substr(0, value.find(';')))) == "application/json";
}

std::optional<HttpReply> admit(const HttpRequest& request) {
    if (!hostIsThisServer(request)) return forbiddenReply("request refused: unknown Host");
    if (!request.path.starts_with("/local/")) return std::nullopt;

    const std::string site = request.header("sec-fetch-site");
    if (!site.empty() && site != "same-origin" && site != "none") return forbiddenReply("cross-site request refused");
    const std::string own = ownOrigin(request);
    if (request.headers.contains("origin") && lowerAscii(request.header("origin")) != own)
        return forbiddenReply("cross-site request refused");
    if (request.headers.contains("referer") && originOf(request.header("referer")) != own)
        return forbiddenReply("cross-site request refused");

    bool takesJson = std::find(kJsonBodyPaths.begin(), kJsonBodyPaths.end(), request.path) != kJsonBodyPaths.end();
    if (takesJson && request.method == "POST" && !isJsonContentType(request.header("content-type")))
        return errorReply(415, "Content-Type must be application/json");
    return std::nullopt;
}

}  // namespace

HttpPolicy localApiPolicy() {
    return {admit,
            {{"X-Content-Type-Options", "nosniff"},
             {"X-Frame-Options", "DENY"},
             {"Content-Security-Policy", "frame-ancestors 'none'"}}};
}

}  // namespace corvalink

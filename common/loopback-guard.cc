#include "common/loopback-guard.h"

#include "common/json-reply.h"
#include "common/text.h"

namespace corvalink {

bool hostIsThisServer(const HttpRequest& request) {
    const std::string host = lowerAscii(request.header("host"));
    const std::string port = ":" + std::to_string(request.localPort);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

std::string ownOrigin(const HttpRequest& request) { return "http://" + lowerAscii(request.header("host")); }

std::string originOf(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return lowerAscii(url);
    auto path = url.find_first_of("/?#", scheme + 3);
    return lowerAscii(url.substr(0, path));
}

HttpReply forbiddenReply(std::string_view text) { return errorReply(403, text); }

std::optional<HttpReply> refuseUnlessJsonBody(const HttpRequest& request, const RouteFacts& facts) {
    if (!facts.jsonBody || request.method != "POST") return std::nullopt;
    const std::string type = request.header("content-type");
    if (trimUnicodeSpace(lowerAscii(type.substr(0, type.find(';')))) == "application/json") return std::nullopt;
    return errorReply(415, "Content-Type must be application/json");
}

}  // namespace corvalink

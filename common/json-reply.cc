#include "common/json-reply.h"

#include <string>

namespace corvalink {

HttpReply writeJSON(int status, const Json& value) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = encodeJson(value) + "\n";
    return reply;
}

HttpReply errorReply(int status, std::string_view message) {
    Json body = Json::object();
    body["error"] = std::string(message);
    return writeJSON(status, body);
}

std::optional<HttpReply> rejectUnlessPost(const HttpRequest& request) {
    if (request.method == "POST") return std::nullopt;
    return errorReply(405, "POST required");
}

}  // namespace corvalink

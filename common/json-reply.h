// Replies of both HTTP APIs: one compact JSON value and a newline.
#pragma once

#include <optional>
#include <string_view>

#include "common/http-types.h"
#include "common/json.h"

namespace corvalink {

HttpReply writeJSON(int status, const Json& value);

// {"error": message}
HttpReply errorReply(int status, std::string_view message);

// The 405 "POST required" reply when the method is not exactly "POST".
std::optional<HttpReply> rejectUnlessPost(const HttpRequest& request);

}  // namespace corvalink

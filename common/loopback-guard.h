// What both loopback servers check of every sender before any handler runs.
// A web page the player visits can send requests to 127.0.0.1, and a page
// whose host name is rebound to 127.0.0.1 can even read the replies; only
// the Host header tells such a page from the program's own callers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/http-server.h"
#include "common/http-types.h"

namespace corvalink {

// Host names this server: "127.0.0.1:<port>" or "localhost:<port>" (letter
// case ignored), with the port the request arrived on.
bool hostIsThisServer(const HttpRequest& request);

// The origin of a page this server served under the request's Host:
// "http://" and the Host, in lower case.
std::string ownOrigin(const HttpRequest& request);

// The scheme, host and port of a URL (a Referer), in lower case; the whole
// text when it has no path.
std::string originOf(std::string_view url);

// 403 with {"error": text}.
HttpReply forbiddenReply(std::string_view text);

// 415 for a POST to a route that takes a JSON body when the Content-Type
// is not application/json (parameters such as a charset allowed): an HTML
// form or a no-cors fetch cannot send that type without the browser asking
// first.
std::optional<HttpReply> refuseUnlessJsonBody(const HttpRequest& request, const RouteFacts& facts);

}  // namespace corvalink

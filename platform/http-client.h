// A small HTTP/HTTPS client: one request, one time limit for the whole
// exchange (connect, request, every byte of the reply body), redirects
// followed, loopback addresses never reached through a proxy. Blocks.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct HttpClientRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{3000};
};

struct HttpClientReply {
    int status = 0;
    std::string body;
};

// The reply, whatever its status code, or nullopt with *error set for a
// transport failure: refused, reset, time-out, a bad URL, a body cut short.
std::optional<HttpClientReply> httpRequest(const HttpClientRequest& request, std::string* error);

}  // namespace platform

// A small HTTP/HTTPS client: one request, one time limit for the whole
// exchange (connect, request, every byte of the reply body), redirects
// followed unless the request says otherwise, loopback addresses never
// reached through a proxy. Blocks. Downloads go through
// common/download-url.h, which follows redirects itself under its rule.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Takes a reply body piece by piece as it arrives, for bodies that go to
// disk instead of memory.
struct HttpBodySink {
    // Called once with the final status (redirects followed), before the
    // first piece and also when the body is empty. false ends the exchange
    // there: httpRequest returns the reply with that status and no body.
    std::function<bool(int status)> begin;
    // Each piece in order. false stops the exchange; httpRequest then fails
    // with the error "the body was not accepted".
    std::function<bool(std::string_view piece)> write;
};

struct HttpClientRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{3000};
    // When set, the body goes here and the reply's body stays empty.
    const HttpBodySink* bodySink = nullptr;
    // false: a redirect is not followed but returned as the reply, with its
    // Location in HttpClientReply::location (libcurl: CURLOPT_FOLLOWLOCATION
    // off; WinHTTP: WINHTTP_OPTION_REDIRECT_POLICY_NEVER).
    bool followRedirects = true;
    // Tests only: a PEM file of the certificates trusted for https, in place
    // of the system's. Honoured by libcurl (CURLOPT_CAINFO); WinHTTP, which
    // trusts the system store alone, ignores it.
    std::string testCaFile;
};

struct HttpClientReply {
    int status = 0;
    std::string body;
    std::string location;  // the final reply's Location header, as sent; empty when none
};

// The reply, whatever its status code, or nullopt with *error set for a
// transport failure: refused, reset, time-out, a bad URL, a body cut short.
std::optional<HttpClientReply> httpRequest(const HttpClientRequest& request, std::string* error);

}  // namespace platform

// The request and reply values that flow between the HTTP server and the
// handlers. Handlers are plain functions from HttpRequest to HttpReply.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvalink {

struct HttpRequest {
    std::string method;  // as sent, e.g. "GET", "POST"
    std::string path;    // decoded path, without the query
    std::string query;   // raw query text after '?', may be empty
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::uint16_t localPort = 0;  // the server port the request arrived on

    // The first value of a query key, URL-decoded; empty when absent.
    std::string queryValue(const std::string& key) const;
    // A header value, empty when absent.
    std::string header(const std::string& lowerName) const;
};

struct HttpReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The plain-text 404 that both servers give for a path they do not serve.
HttpReply notFoundReply();

// Decodes %XX escapes (and '+' as a blank when `plusIsSpace`). Returns false
// for a malformed escape.
bool percentDecode(const std::string& in, std::string& out, bool plusIsSpace);

}  // namespace corvalink

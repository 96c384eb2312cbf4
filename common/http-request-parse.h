// How both servers read a request off the wire: Beast's request parser with
// the limits below, then the parsed message as an HttpRequest (the path
// percent-decoded, header names in lower case).
#pragma once

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

#include "common/http-types.h"

namespace corvalink {

// The largest request body read; a longer one fails the read.
inline constexpr std::size_t kRequestBodyLimit = 1024 * 1024;

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using BeastRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Sets the server's limits on a fresh parser: kRequestBodyLimit, and
// Beast's own 8 KiB for the request line and headers.
void limitRequestParser(BeastRequestParser& parser);

// The handlers' view of a parsed message. A path with a malformed escape is
// kept as sent; the query stays raw. localPort is left 0.
HttpRequest toHttpRequest(const BeastRequest& request);

// The first request in `bytes`, read as the server reads it from a
// connection that then ends; nullopt when they hold no whole request
// within the limits.
std::optional<HttpRequest> parseHttpRequest(std::string_view bytes);

}  // namespace corvalink

#include "common/http-request-parse.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cctype>
#include <string>

namespace corvalink {

void limitRequestParser(BeastRequestParser& parser) { parser.body_limit(kRequestBodyLimit); }

HttpRequest toHttpRequest(const BeastRequest& request) {
    HttpRequest out;
    out.method = std::string(request.method_string());
    std::string target(request.target());
    auto q = target.find('?');
    std::string rawPath = target.substr(0, q);
    if (q != std::string::npos) out.query = target.substr(q + 1);
    if (!percentDecode(rawPath, out.path, false)) out.path = rawPath;
    for (const auto& field : request) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.headers[name] = std::string(field.value());
    }
    out.body = request.body();
    return out;
}

std::optional<HttpRequest> parseHttpRequest(std::string_view bytes) {
    BeastRequestParser parser;
    limitRequestParser(parser);
    // As Beast's read does: hand the parser what has arrived until it is
    // done or wants more; wanting more with nothing left to arrive is the
    // connection's end.
    boost::beast::error_code ec;
    while (!parser.is_done()) {
        if (!bytes.empty()) {
            std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
            bytes.remove_prefix(used);
            if (!ec) continue;
            if (ec != boost::beast::http::error::need_more) return std::nullopt;
        }
        if (!parser.got_some()) return std::nullopt;
        parser.put_eof(ec);
        if (ec || !parser.is_done()) return std::nullopt;
    }
    return toHttpRequest(parser.get());
}

}  // namespace corvalink

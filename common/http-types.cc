#include "common/http-types.h"

namespace corvalink {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool percentDecode(const std::string& in, std::string& out, bool plusIsSpace) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size()) return false;
            int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

HttpReply notFoundReply() {
    HttpReply missing;
    missing.status = 404;
    missing.contentType = "text/plain; charset=utf-8";
    missing.body = "404 page not found\n";
    missing.headers = {{"X-Content-Type-Options", "nosniff"}};
    return missing;
}

std::string HttpRequest::queryValue(const std::string& key) const {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        std::size_t eq = pair.find('=');
        std::string rawKey = pair.substr(0, eq);
        std::string rawValue = eq == std::string::npos ? "" : pair.substr(eq + 1);
        std::string k, v;
        if (!rawKey.empty() && percentDecode(rawKey, k, true) && k == key && percentDecode(rawValue, v, true)) return v;
        start = end + 1;
    }
    return {};
}

std::string HttpRequest::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

}  // namespace corvalink

#include "desktop/deep-link.h"

#include <algorithm>
#include <cctype>

#include "common/http-types.h"
#include "common/text.h"
#include "platform/http-client.h"
#include "tunnel/room-code.h"

namespace corvalink {
namespace {

// Characters allowed in a host besides letters, digits and non-ASCII bytes.
bool hostCharAllowed(unsigned char c) {
    if (c >= 0x80 || std::isalnum(c)) return true;
    return std::string_view("-._~!$&'()*+,;=:[]%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool validPort(std::string_view host) {
    if (host.empty() || host.front() == '[') return true;  // IPv6 literals keep their colons
    auto colon = host.rfind(':');
    if (colon == std::string_view::npos) return true;
    auto port = host.substr(colon + 1);
    return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Json deepLinkJoinToJson(const DeepLinkJoin& join) {
    Json j = Json::object();
    j["code"] = join.Code;
    if (!join.Password.empty()) j["password"] = join.Password;
    return j;
}

std::optional<ParsedUrl> parseUrl(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return std::nullopt;
    auto hash = text.find('#');
    std::string_view rest = text.substr(0, hash);
    auto colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    ParsedUrl url;
    url.scheme = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
    auto q = rest.find('?');
    if (q != std::string_view::npos) {
        url.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        auto at = authority.rfind('@');
        if (at != std::string_view::npos) authority.remove_prefix(at + 1);
        if (!std::all_of(authority.begin(), authority.end(), [](char c) { return hostCharAllowed(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        if (!validPort(authority)) return std::nullopt;
        std::string decodedHost;
        if (!percentDecode(std::string(authority), decodedHost, false)) return std::nullopt;
        url.host = std::string(authority);
    }
    if (!percentDecode(std::string(rest), url.path, false)) return std::nullopt;
    return url;
}

std::optional<DeepLinkJoin> parseDeepLink(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (lowerAscii(arg).rfind(kDeepLinkScheme, 0) != 0) continue;
        auto url = parseUrl(arg);
        if (!url) continue;
        std::string code = url->path;
        auto first = code.find_first_not_of('/');
        code = first == std::string::npos ? std::string() : code.substr(first, code.find_last_not_of('/') - first + 1);
        if (code.empty() && !url->host.empty() && lowerAscii(url->host) != "join") code = url->host;
        code = sanitizeRoomCode(code);
        if (code.empty()) continue;
        HttpRequest query;
        query.query = url->query;
        return DeepLinkJoin{code, query.queryValue("p")};
    }
    return std::nullopt;
}

bool forwardDeepLinkIfRunning(const std::optional<DeepLinkJoin>& join, const std::string& target) {
    if (!join) return false;
    platform::HttpClientRequest request;
    request.method = "POST";
    request.url = target;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = encodeJson(deepLinkJoinToJson(*join));
    request.timeout = kDeepLinkForwardTimeout;
    auto reply = platform::httpRequest(request, nullptr);
    return reply && reply->status == 200;
}

}  // namespace corvalink

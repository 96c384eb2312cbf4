#include "common/download-url.h"

#include <algorithm>
#include <chrono>

namespace corvalink {
namespace {

struct Url {
    std::string scheme;  // "http" or "https"
    std::string host;    // as written, IPv6 in brackets, in lower case
    bool loopback = false;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "127.x.y.z" in plain dotted decimal: four parts, no leading zeros (which
// some parsers read as octal), each at most 255.
bool isLoopbackIPv4(std::string_view host) {
    int parts = 0;
    int first = -1;
    while (true) {
        std::size_t dot = host.find('.');
        std::string_view part = host.substr(0, dot);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit)) return false;
        if (part.size() > 1 && part[0] == '0') return false;
        int value = std::stoi(std::string(part));
        if (value > 255) return false;
        if (++parts == 1) first = value;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4 && first == 127;
}

bool hasScheme(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    auto isSchemeChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '+' || c == '-' || c == '.';
    };
    if (!((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), isSchemeChar);
}

// The parts the rule needs, or nullopt for anything but a plain http(s) URL.
// Strict on purpose: whatever this reads differently from libcurl or
// WinHTTP is refused rather than guessed at.
std::optional<Url> parse(std::string_view url) {
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    std::size_t sep = url.find("://");
    if (sep == std::string_view::npos || !hasScheme(url.substr(0, sep + 1))) return std::nullopt;
    Url parsed;
    parsed.scheme = lowered(url.substr(0, sep));
    if (parsed.scheme != "http" && parsed.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host, port;
    if (authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
    }
    if (host.empty() || host == "[]") return std::nullopt;
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return std::nullopt;
        int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535) return std::nullopt;
    }
    parsed.host = lowered(host);
    parsed.loopback = parsed.host == "localhost" || parsed.host == "[::1]" || isLoopbackIPv4(parsed.host);
    return parsed;
}

std::optional<std::string> refusedByRule(std::string_view url) {
    auto parsed = parse(url);
    if (!parsed) return "it is not a plain http or https URL";
    if (parsed->scheme == "http" && !parsed->loopback)
        return "files come over https, plain http only from this computer";
    return std::nullopt;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<std::string> refusedDownloadUrl(std::string_view url) {
    if (auto why = refusedByRule(url)) return "Refused to download " + std::string(url) + ": " + *why;
    return std::nullopt;
}

std::optional<std::string> refusedRedirect(std::string_view from, std::string_view to) {
    auto refused = [&](const std::string& why) {
        return "Refused the redirect from " + std::string(from) + " to " + std::string(to) + ": " + why;
    };
    if (auto why = refusedByRule(to)) return refused(*why);
    auto source = parse(from);
    if (!source || (source->scheme == "https" && parse(to)->scheme != "https"))
        return refused("https never leads to plain http");
    return std::nullopt;
}

std::optional<std::string> resolveLocation(std::string_view base, std::string_view location) {
    location = location.substr(0, location.find('#'));
    if (location.empty()) return std::nullopt;
    std::size_t sep = base.find("://");
    if (sep == std::string_view::npos || !hasScheme(base.substr(0, sep + 1))) return std::nullopt;
    if (hasScheme(location)) return std::string(location);
    if (location.starts_with("//")) return std::string(base.substr(0, sep + 1)) + std::string(location);

    std::size_t pathStart = base.find_first_of("/?#", sep + 3);
    std::string_view origin = base.substr(0, pathStart);
    std::string_view pathAndQuery = pathStart == std::string_view::npos ? "" : base.substr(pathStart);
    std::string_view path = pathAndQuery.substr(0, pathAndQuery.find_first_of("?#"));
    if (location.front() == '/') return std::string(origin) + std::string(location);
    if (location.front() == '?') return std::string(origin) + std::string(path.empty() ? "/" : path) + std::string(location);
    std::size_t lastSlash = path.rfind('/');
    std::string_view folder = lastSlash == std::string_view::npos ? "/" : path.substr(0, lastSlash + 1);
    return std::string(origin) + std::string(folder) + std::string(location);
}

std::optional<platform::HttpClientReply> getFollowingAllowedRedirects(platform::HttpClientRequest request,
                                                                      std::string* error) {
    using Clock = std::chrono::steady_clock;
    std::string scratch;
    if (!error) error = &scratch;
    if (auto refused = refusedDownloadUrl(request.url)) {
        *error = *refused;
        return std::nullopt;
    }
    const auto deadline = Clock::now() + request.timeout;
    const platform::HttpBodySink* finalSink = request.bodySink;
    // A redirect's body is never read: the sink hears only the final reply.
    platform::HttpBodySink hopSink;
    if (finalSink) {
        hopSink.begin = [&](int status) { return !isRedirect(status) && finalSink->begin(status); };
        hopSink.write = finalSink->write;
        request.bodySink = &hopSink;
    }
    request.followRedirects = false;
    for (int redirects = 0;; ++redirects) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        request.timeout = std::max(left, std::chrono::milliseconds(1));
        auto reply = platform::httpRequest(request, error);
        if (!reply || !isRedirect(reply->status)) return reply;
        if (reply->location.empty()) {
            // Nowhere to go: the redirect is the final reply, without its body.
            if (finalSink) finalSink->begin(reply->status);
            return reply;
        }
        auto next = resolveLocation(request.url, reply->location);
        if (!next) {
            *error = "Refused the redirect from " + request.url + ": its Location is not a URL";
            return std::nullopt;
        }
        if (auto refused = refusedRedirect(request.url, *next)) {
            *error = *refused;
            return std::nullopt;
        }
        if (redirects == kMaxRedirects) {
            *error = "Refused to follow more than " + std::to_string(kMaxRedirects) + " redirects from " + request.url;
            return std::nullopt;
        }
        request.url = *next;
    }
}

}  // namespace corvalink

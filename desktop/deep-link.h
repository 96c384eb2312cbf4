// Invitation links ("corvalink://join/CODE?p=PASSWORD") on the command line
// and their hand-over to a running desktop instance.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace corvalink {

inline constexpr std::string_view kDeepLinkScheme = "corvalink://";
inline constexpr std::string_view kDeepLinkForwardUrl = "http://127.0.0.1:27999/local/deeplink";
inline constexpr std::chrono::milliseconds kDeepLinkForwardTimeout{1200};

struct DeepLinkJoin {
    std::string Code;      // cleaned, never empty
    std::string Password;  // left out of the JSON when empty

    bool operator==(const DeepLinkJoin&) const = default;
};

Json deepLinkJoinToJson(const DeepLinkJoin& join);

// The join request of the first argument that yields a room code.
std::optional<DeepLinkJoin> parseDeepLink(const std::vector<std::string>& args);

// True only when a running desktop instance at `target` answered 200.
// The whole exchange is limited to 1.2 s; any failure gives false.
bool forwardDeepLinkIfRunning(const std::optional<DeepLinkJoin>& join,
                              const std::string& target = std::string(kDeepLinkForwardUrl));

// The parts of a URL that deep links use. Parsing follows the generic URL
// syntax: scheme "://" authority path ["?" query] ["#" fragment].
struct ParsedUrl {
    std::string scheme;
    std::string host;  // as written, port included
    std::string path;  // percent-decoded
    std::string query; // raw
};
std::optional<ParsedUrl> parseUrl(std::string_view text);

}  // namespace corvalink

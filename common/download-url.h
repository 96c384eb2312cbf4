// Where files may be downloaded from, one rule for both platforms: https
// from anywhere; plain http only from this computer (127.0.0.0/8, [::1],
// localhost), for a LAN party's local mirror and the tests' download server.
// Plain http from anywhere else could be answered by anyone on the way, and
// what is downloaded lands in game folders beside programs. Redirects are
// followed here rather than by the HTTP clients, so that every hop is held to
// the rule before it is connected to, and https never leads to plain http.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http-client.h"

namespace corvalink {

inline constexpr int kMaxRedirects = 10;

// nullopt when `url` may be fetched; else why not, naming the URL. Refused
// as well: another scheme, a user name or password in the URL, a host in any
// form but a plain name or address, blanks, control characters, backslashes.
std::optional<std::string> refusedDownloadUrl(std::string_view url);

// nullopt when a reply from `from` may send the download on to `to` (an
// absolute URL): `to` passes refusedDownloadUrl, and when `from` is https,
// so is `to`. Else why not, naming both.
std::optional<std::string> refusedRedirect(std::string_view from, std::string_view to);

// The absolute URL a Location header names, read against the URL whose
// reply carried it (absolute, "//host/…", "/path", "?query" or a relative
// path); the fragment dropped. nullopt for an empty Location or a base that
// is not an http(s) URL.
std::optional<std::string> resolveLocation(std::string_view base, std::string_view location);

// httpRequest (platform/http-client.h) for downloads: the URL and every
// redirect (301, 302, 303, 307, 308 with a Location; at most kMaxRedirects)
// checked by the rules above before it is connected to, the clients' own
// redirect following switched off, one `request.timeout` for all hops
// together. A body sink sees only the final reply (a redirect without a
// Location is one, and its body is not read). A refused hop fails with its
// reason as *error. Blocks.
std::optional<platform::HttpClientReply> getFollowingAllowedRedirects(platform::HttpClientRequest request,
                                                                      std::string* error);

}  // namespace corvalink

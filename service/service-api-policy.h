// Who may use the service's API: only the desktop application's client,
// which sends no browser headers and marks each request with a header that
// no web page can set (browsers forbid scripts every "Sec-" header).
#pragma once

#include "common/http-server.h"

namespace corvalink {

// - every path: Host must name this server;
// - refused when the request carries Origin, Referer or any Sec-Fetch-*
//   header: a browser sent it;
// - every path but /svc/health needs "Sec-Corvalink: desktop".
HttpPolicy serviceApiPolicy();

}  // namespace corvalink

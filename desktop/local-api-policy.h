// Who may use the desktop's server: only the control page it serves and the
// program's own second instance. Browsers mark every request with where it
// came from (Origin, Referer, Sec-Fetch-Site); a request from any other page
// is refused before a handler runs, and the page cannot be framed.
#pragma once

#include "common/http-server.h"

namespace corvalink {

// - every path: Host must name this server (no rebound host names);
// - /local/…: refused when Sec-Fetch-Site is other than "same-origin" or
//   "none", or Origin or Referer name another origin ("null" included);
//   a POST to an endpoint that takes a JSON body must say
//   "Content-Type: application/json" (a form or text/plain post cannot);
// - every reply: nosniff, and no framing.
HttpPolicy localApiPolicy();

}  // namespace corvalink

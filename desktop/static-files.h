// The embedded control page, served at "/" and below.
#pragma once

#include "common/http-types.h"

namespace corvalink {

// "/" serves index.html; any other path names an embedded file; a missing
// file gets the plain-text 404 reply.
HttpReply serveEmbeddedFile(const HttpRequest& request);

}  // namespace corvalink

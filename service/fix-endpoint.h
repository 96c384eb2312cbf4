// /svc/fix: runs a toolkit action or a game recipe with the service's
// administrator rights, fetching files only from the service's own download
// base.
#pragma once

#include <functional>
#include <string>

#include "common/http-types.h"

namespace corvalink {

// The service's download base, asked for on each request.
using DownloadBaseSource = std::function<std::string()>;

// 405 unless POST, 400 for a body that is not a fix request, 403 when
// `dl_base_url` names another base than the service's own, else 200 with
// the FixResult once the routine has finished.
HttpReply handleServiceFix(const DownloadBaseSource& downloadBase, const HttpRequest& request);

}  // namespace corvalink

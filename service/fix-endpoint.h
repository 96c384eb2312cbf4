// /svc/fix: runs a toolkit action or a game recipe with the service's
// administrator rights, fetching files only from the service's own download
// base, and only beside an executable that every local user may have fixed
// (service/fix-target.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/http-types.h"
#include "service/fix-target.h"

namespace corvalink {

// The service's download base, asked for on each request.
using DownloadBaseSource = std::function<std::string()>;

inline constexpr std::string_view kFixesOnlyOnWindows = "the service applies game fixes only on Windows";

// In this order, each before anything is fetched, written or started:
// 405 unless POST; 400 for a body that is not a fix request; 403 "download
// source not accepted: …" when `dl_base_url` names another base than the
// service's own; 403 kFixesOnlyOnWindows where this OS's service applies no
// fixes (platform::serviceAppliesFixes); 403 "this folder is not accepted:
// …" for an `exe_path` that checkFixTarget refuses against
// `protectedFolders` (an empty one is no executable, and the routine says
// it needs one). Else 200 with the FixResult once the routine has run on
// the checked path, which stays held until then.
HttpReply handleServiceFix(const DownloadBaseSource& downloadBase, const ProtectedFolders& protectedFolders,
                           const HttpRequest& request);

}  // namespace corvalink

#include "service/fix-endpoint.h"

#include "common/json-reply.h"
#include "common/request-decoder.h"
#include "common/download-server.h"
#include "toolkit/fix-result.h"
#include "toolkit/game-fixes.h"
#include "toolkit/universal-toolkit.h"

namespace corvalink {

HttpReply handleServiceFix(const DownloadBaseSource& downloadBase, const HttpRequest& request) {
    std::optional<std::string> gameId, action, exePath, requestedBase;
    bool ok = decodeJsonObject(request.body, {{"game_id", &gameId},
                                              {"action", &action},
                                              {"exe_path", &exePath},
                                              {"dl_base_url", &requestedBase}});
    if (!ok) return errorReply(400, "invalid json");

    // Files are only ever fetched from the service's own base: a caller can
    // name it, or leave it out, but never point the service elsewhere.
    const std::string ownBase = stripTrailingSlashes(downloadBase());
    const std::string requested = requestedBase.value_or("");
    if (!requested.empty() && stripTrailingSlashes(requested) != ownBase)
        return errorReply(403, "download source not accepted: the service fetches fixes only from " + ownBase);

    const std::string exe = exePath.value_or("");
    FixResult result = !action.value_or("").empty() ? applyUniversalToolkit(*action, exe, ownBase)
                                                    : applyWin11GameFix(gameId.value_or(""), exe, ownBase);
    return writeJSON(200, fixResultToJson(result));
}

}  // namespace corvalink

#include "service/fix-endpoint.h"

#include "common/json-reply.h"
#include "common/request-decoder.h"
#include "common/download-server.h"
#include "platform/game-path.h"
#include "toolkit/fix-result.h"
#include "toolkit/game-fixes.h"
#include "toolkit/universal-toolkit.h"

namespace corvalink {

HttpReply handleServiceFix(const DownloadBaseSource& downloadBase, const ProtectedFolders& protectedFolders,
                           const HttpRequest& request) {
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

    // The fixes are Windows fixes; a root service elsewhere has no reason to
    // write beside anyone's programs.
    if (!platform::serviceAppliesFixes()) return errorReply(403, std::string(kFixesOnlyOnWindows));

    // Any local program can ask, so the folder must be one where writing
    // fix files and naming the program in a firewall rule is safe for every
    // local user; from here on only the checked path is used.
    FixTarget target;
    if (!exePath.value_or("").empty()) {
        target = checkFixTarget(*exePath, protectedFolders);
        if (target.refusal) return errorReply(403, *target.refusal);
    }
    FixResult result = !action.value_or("").empty() ? applyUniversalToolkit(*action, target.path, ownBase)
                                                    : applyWin11GameFix(gameId.value_or(""), target.path, ownBase);
    return writeJSON(200, fixResultToJson(result));
}

}  // namespace corvalink

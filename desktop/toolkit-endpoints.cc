#include "desktop/toolkit-endpoints.h"

#include "common/json-reply.h"
#include "common/request-decoder.h"
#include "desktop/app.h"
#include "toolkit/exe-version.h"
#include "toolkit/fix-result.h"
#include "toolkit/system-helpers.h"
#include "toolkit/universal-toolkit.h"

namespace corvalink {

HttpReply handleBrowseToolkit(App& app, const HttpRequest&) {
    BrowseResult chosen = browseForExe(kBrowseTitle);
    if (chosen.error) return errorReply(500, *chosen.error);
    std::string version;
    if (!chosen.path.empty()) {
        app.changeConfig([&](SavedConfig& cfg) { cfg.ToolkitExe = chosen.path; });
        app.saveConfig();
        version = detectExeVersion(chosen.path);
    }
    return writeJSON(200, sortedObject({{"ok", true}, {"path", chosen.path}, {"version", version}}));
}

HttpReply handleToolkit(App& app, const HttpRequest& request) {
    if (auto rejected = rejectUnlessPost(request)) return *rejected;
    std::optional<std::string> action;
    if (!decodeJsonObject(request.body, {{"action", &action}})) return errorReply(400, "invalid json");
    SavedConfig cfg = app.configCopy();

    ServiceFixOutcome service = app.service.serviceApplyToolkit(action.value_or(""), cfg.ToolkitExe, cfg.DLBaseURL);
    if (service.result) return writeJSON(200, fixResultToJson(*service.result));
    // A second run now could write the same files beside the game as the
    // service's run that is still going.
    if (service.overdue)
        return writeJSON(200, fixResultToJson({false, action.value_or(""), std::string(kServiceStillWorkingSummary),
                                               {std::string(kServiceStillWorkingDetail)}}));
    return writeJSON(200, fixResultToJson(applyUniversalToolkit(action.value_or(""), cfg.ToolkitExe, cfg.DLBaseURL)));
}

}  // namespace corvalink

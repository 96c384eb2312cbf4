#include "desktop/toolkit-endpoints.h"

#include "common/json-reply.h"
#include "common/request-decoder.h"
#include "desktop/app.h"
#include "toolkit/exe-version.h"
#include "toolkit/fix-result.h"
#include "toolkit/system-helpers.h"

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
    std::optional<std::string> action;
    if (!decodeJsonObject(request.body, {{"action", &action}})) return errorReply(400, "invalid json");
    return writeJSON(200, fixResultToJson(app.runFix(action.value_or(""))));
}

}  // namespace corvalink

#include "desktop/core-endpoints.h"

#include "common/json-reply.h"
#include "common/product.h"
#include "common/request-decoder.h"
#include "common/text.h"
#include "desktop/app.h"
#include "desktop/window.h"
#include "toolkit/exe-version.h"
#include "tunnel/room-code.h"

namespace corvalink {
namespace {

HttpReply okReply() { return writeJSON(200, sortedObject({{"ok", true}})); }

Json joinOrNull(const std::optional<DeepLinkJoin>& join) { return join ? deepLinkJoinToJson(*join) : Json(nullptr); }

}  // namespace

HttpReply handleState(App& app, const HttpRequest&) {
    SavedConfig cfg;
    auto join = app.touchAndTakePendingJoinWith(cfg);
    std::string toolkitVersion = cfg.ToolkitExe.empty() ? std::string() : detectExeVersion(cfg.ToolkitExe);
    App::BackendView backend = app.backendView();
    return writeJSON(200, sortedObject({{"admin_mode", backend.adminMode},
                                        {"config", savedConfigToJson(cfg)},
                                        {"pending_join", joinOrNull(join)},
                                        {"service_mode", backend.serviceAnswers},
                                        {"toolkit_version", toolkitVersion},
                                        {"tunnel", tunnelStatusToJson(backend.tunnel)},
                                        {"version", std::string(kVersion)}}));
}

HttpReply handleHeartbeat(App& app, const HttpRequest&) {
    auto join = app.touchAndTakePendingJoin();
    return writeJSON(200, sortedObject(
                              {{"ok", true}, {"pending_join", joinOrNull(join)}, {"tunnel", tunnelStatusToJson(app.tunnelStatus())}}));
}

HttpReply handleDeeplink(App& app, const HttpRequest& request) {
    std::optional<std::string> code, password;
    if (!decodeJsonObject(request.body, {{"code", &code}, {"password", &password}})) return errorReply(400, "invalid code");
    std::string cleaned = sanitizeRoomCode(code.value_or(""));
    if (cleaned.empty()) return errorReply(400, "invalid code");
    app.storePendingJoin(DeepLinkJoin{cleaned, password.value_or("")});
    return okReply();
}

HttpReply handleConfig(App& app, const HttpRequest& request) {
    std::optional<std::string> nick, code, region;
    if (!decodeJsonObject(request.body, {{"nick", &nick}, {"last_room_code", &code}, {"last_region", &region}}))
        return errorReply(400, "invalid json");
    SavedConfig copy = app.changeConfig([&](SavedConfig& cfg) {
        if (nick) cfg.Nick = trimUnicodeSpace(*nick);
        if (code) {
            std::string cleaned = sanitizeRoomCode(*code);
            if (!cleaned.empty()) cfg.LastRoomCode = cleaned;
        }
        if (region && !region->empty()) cfg.LastRegion = trimUnicodeSpace(*region);
    });
    app.saveConfig();
    return writeJSON(200, sortedObject({{"config", savedConfigToJson(copy)}, {"ok", true}}));
}

bool isWebsiteUrl(const std::string& url) {
    auto parsed = parseUrl(url);
    return parsed && lowerAscii(parsed->scheme) == "https" && lowerAscii(parsed->host) == kWebsiteHost &&
           url.find('\\') == std::string::npos;
}

HttpReply handleOpenUrl(App&, const HttpRequest& request) {
    std::string url = trimUnicodeSpace(request.queryValue("u"));
    if (isWebsiteUrl(url)) openInDefaultBrowser(url, nullptr);
    return okReply();
}

HttpReply handleQuit(App& app, const HttpRequest&) {
    app.shutdownAfter(kQuitDelay);
    return okReply();
}

}  // namespace corvalink

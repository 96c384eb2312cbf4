#include "desktop/room-endpoints.h"

#include "common/json-reply.h"
#include "common/request-decoder.h"
#include "desktop/app.h"
#include "common/text.h"
#include "tunnel/room-code.h"

namespace corvalink {
namespace {

HttpReply joinedReply(const std::string& code, const TunnelStatus& tunnel) {
    return writeJSON(200, sortedObject({{"code", code}, {"ok", true}, {"tunnel", tunnelStatusToJson(tunnel)}}));
}

}  // namespace

HttpReply handleQuickConnect(App& app, const HttpRequest& request) {
    if (auto rejected = rejectUnlessPost(request)) return *rejected;
    std::optional<std::string> code, password, nick, region;
    if (!decodeJsonObject(request.body, {{"code", &code}, {"password", &password}, {"nick", &nick}, {"region", &region}}))
        return errorReply(400, "invalid json");
    std::string cleaned = sanitizeRoomCode(code.value_or(""));
    if (cleaned.empty()) return errorReply(400, kEnterRoomCodeMessage);

    // Saved before any connection is tried, so the settings persist even when
    // joining fails.
    SavedConfig saved = app.changeConfig([&](SavedConfig& cfg) {
        std::string trimmedNick = trimUnicodeSpace(nick.value_or(""));
        if (!trimmedNick.empty()) cfg.Nick = trimmedNick;
        cfg.LastRoomCode = cleaned;
        if (region && !region->empty()) cfg.LastRegion = *region;
    });
    app.saveConfig();

    NetworkIdentity identity = deriveNetworkIdentity(cleaned, password.value_or(""));
    std::vector<std::string> relays = relaysForRegion(saved.LastRegion);
    std::string engineNick = saved.Nick.empty() ? "Player" : saved.Nick;

    if (app.service.isServiceRunning()) {
        Json request = sortedObject({{"network_key", identity.networkKey},
                                     {"network_name", identity.networkName},
                                     {"nick", engineNick},
                                     {"relay_urls", relays},
                                     {"room_id", cleaned}});
        ServiceConnectResult result = app.service.serviceConnect(request);
        if (result.error) return errorReply(500, *result.error);
        return joinedReply(cleaned, result.status);
    }
    if (app.isRunningAsAdmin()) {
        if (auto error = app.et.Connect(cleaned, engineNick, identity.networkName, identity.networkKey, relays))
            return errorReply(500, *error);
        return joinedReply(cleaned, app.et.Status());
    }
    return errorReply(403, kServiceMissingMessage);
}

HttpReply handleDisconnect(App& app, const HttpRequest&) {
    if (auto remote = app.service.serviceDisconnect())
        return writeJSON(200, sortedObject({{"ok", true}, {"tunnel", tunnelStatusToJson(*remote)}}));
    app.et.Disconnect();
    return writeJSON(200, sortedObject({{"ok", true}, {"tunnel", tunnelStatusToJson(app.et.Status())}}));
}

}  // namespace corvalink

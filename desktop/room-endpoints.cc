#include "desktop/room-endpoints.h"

#include "common/json-reply.h"
#include "common/request-decoder.h"
#include "common/text.h"
#include "desktop/app.h"
#include "tunnel/room-code.h"

namespace corvalink {

HttpReply handleQuickConnect(App& app, const HttpRequest& request) {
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

    std::string engineNick = saved.Nick.empty() ? "Player" : saved.Nick;
    App::JoinOutcome joined = app.join({cleaned, engineNick, deriveNetworkIdentity(cleaned, password.value_or("")),
                                        relaysForRegion(saved.LastRegion), password.value_or("")});
    if (joined.failureStatus) return errorReply(joined.failureStatus, joined.error);
    return writeJSON(200, sortedObject({{"code", cleaned}, {"ok", true}, {"tunnel", tunnelStatusToJson(joined.tunnel)}}));
}

HttpReply handleDisconnect(App& app, const HttpRequest&) {
    return writeJSON(200, sortedObject({{"ok", true}, {"tunnel", tunnelStatusToJson(app.leave())}}));
}

}  // namespace corvalink

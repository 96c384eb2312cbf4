#include "desktop/core-endpoints.h"

#include "common/json-reply.h"
#include "common/request-decoder.h"
#include "desktop/app.h"
#include "tunnel/room-code.h"

namespace corvalink {
namespace {

HttpReply okReply() {
    return writeJSON(200, sortedObject({{"ok", true}}));
}

}  // namespace

HttpReply handleDeeplink(App& app, const HttpRequest& request) {
    if (auto rejected = rejectUnlessPost(request)) return *rejected;
    std::optional<std::string> code, password;
    if (!decodeJsonObject(request.body, {{"code", &code}, {"password", &password}})) return errorReply(400, "invalid code");
    std::string cleaned = sanitizeRoomCode(code.value_or(""));
    if (cleaned.empty()) return errorReply(400, "invalid code");
    app.storePendingJoin(DeepLinkJoin{cleaned, password.value_or("")});
    return okReply();
}

HttpReply handleQuit(App& app, const HttpRequest&) {
    app.shutdownAfter(kQuitDelay);
    return okReply();
}

}  // namespace corvalink

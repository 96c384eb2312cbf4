#include "service/service-api.h"

#include "common/json-reply.h"
#include "common/product.h"
#include "common/request-decoder.h"

namespace corvalink {
namespace {

HttpReply statusReply(TunnelStatus status) {
    status.AdminMode = true;
    return writeJSON(200, tunnelStatusToJson(status));
}

}  // namespace

HttpReply handleServiceHealth(const HttpRequest&) {
    return writeJSON(200, sortedObject({{"ok", true}, {"version", std::string(kVersion)}}));
}

HttpReply handleServiceStatus(EasyTierManager& et, const HttpRequest&) { return statusReply(et.Status()); }

HttpReply handleServiceConnect(EasyTierManager& et, const HttpRequest& request) {
    if (auto rejected = rejectUnlessPost(request)) return *rejected;
    std::optional<std::string> room, nick, name, key;
    std::optional<std::vector<std::string>> relays;
    bool ok = decodeJsonObject(request.body, {{"room_id", &room},
                                              {"nick", &nick},
                                              {"network_name", &name},
                                              {"network_key", &key},
                                              {"relay_urls", &relays}});
    if (!ok) return errorReply(400, "invalid json");
    if (auto error = et.Connect(room.value_or(""), nick.value_or(""), name.value_or(""), key.value_or(""),
                                relays.value_or(std::vector<std::string>{})))
        return errorReply(500, *error);
    return statusReply(et.Status());
}

HttpReply handleServiceDisconnect(EasyTierManager& et, const HttpRequest&) {
    et.Disconnect();
    return statusReply(et.Status());
}

std::vector<HttpRoute> serviceApiRoutes(EasyTierManager& et, DownloadBaseSource downloadBase,
                                        ProtectedFolders protectedFolders) {
    auto bind = [&et](HttpReply (*handler)(EasyTierManager&, const HttpRequest&)) {
        return [&et, handler](const HttpRequest& request) { return handler(et, request); };
    };
    return {
        {"/svc/health", handleServiceHealth},
        {"/svc/status", bind(handleServiceStatus)},
        {"/svc/connect", bind(handleServiceConnect)},
        {"/svc/disconnect", bind(handleServiceDisconnect)},
        {"/svc/fix", [downloadBase = std::move(downloadBase), folders = std::move(protectedFolders)](
                         const HttpRequest& request) { return handleServiceFix(downloadBase, folders, request); }},
    };
}

}  // namespace corvalink

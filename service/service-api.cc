#include "service/service-api.h"

#include "common/json-reply.h"
#include "common/product.h"
#include "common/request-decoder.h"
#include "service/connect-check.h"
#include "service/service-address.h"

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

HttpReply handleServiceConnect(EasyTierManager& et, const AdminRelaysSource& adminRelays, const HttpRequest& request) {
    std::optional<std::string> room, nick, name, key;
    std::optional<std::vector<std::string>> relays;
    bool ok = decodeJsonObject(request.body, {{"room_id", &room},
                                              {"nick", &nick},
                                              {"network_name", &name},
                                              {"network_key", &key},
                                              {"relay_urls", &relays}});
    if (!ok) return errorReply(400, "invalid json");
    ConnectRequest join{room.value_or(""), nick.value_or(""), name.value_or(""), key.value_or(""),
                        relays.value_or(std::vector<std::string>{})};
    // Checked before anything starts: the engine runs with administrator
    // rights for whoever asks.
    if (auto refused = refuseConnectRequest(join, adminRelays ? adminRelays() : std::vector<std::string>{}))
        return errorReply(400, *refused);
    if (auto error = et.Connect(join.roomId, join.nick, join.networkName, join.networkKey, join.relayUrls))
        return errorReply(500, *error);
    return statusReply(et.Status());
}

HttpReply handleServiceDisconnect(EasyTierManager& et, const HttpRequest&) {
    et.Disconnect();
    return statusReply(et.Status());
}

std::vector<HttpRoute> serviceApiRoutes(EasyTierManager& et, ServiceSources sources) {
    ServiceDiagnosticsSources diagnostics{sources.downloadBase, sources.adminRelays,
                                          std::move(sources.lanHelperLastRound)};
    auto bind = [&et](HttpReply (*handler)(EasyTierManager&, const HttpRequest&)) {
        return [&et, handler](const HttpRequest& request) { return handler(et, request); };
    };
    auto path = [](std::string_view name) { return std::string(name); };
    return {
        {path(kServiceHealthPath), handleServiceHealth, kReadOnlyRoute},
        {path(kServiceStatusPath), bind(handleServiceStatus), kReadOnlyRoute},
        {path(kServiceConnectPath),
         [&et, adminRelays = std::move(sources.adminRelays)](const HttpRequest& request) {
             return handleServiceConnect(et, adminRelays, request);
         },
         waitsLong(kPostJsonActionRoute)},
        {path(kServiceDisconnectPath), bind(handleServiceDisconnect), waitsLong(kActionRoute)},
        {path(kServiceFixPath),
         [downloadBase = std::move(sources.downloadBase),
          folders = std::move(sources.protectedFolders)](const HttpRequest& request) {
             return handleServiceFix(downloadBase, folders, request);
         },
         waitsLong(kPostJsonActionRoute)},
        {path(kServiceUpdatePath),
         [updater = std::make_shared<ServiceUpdater>(std::move(sources.update))](const HttpRequest& request) {
             return updater->handle(request);
         },
         waitsLong(kPostActionRoute)},
        {path(kServiceDiagnosticsPath),
         [&et, diagnostics = std::move(diagnostics)](const HttpRequest& request) {
             return handleServiceDiagnostics(et, diagnostics, request);
         },
         waitsLong(kReadOnlyRoute)},
    };
}

}  // namespace corvalink

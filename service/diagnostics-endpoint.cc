#include "service/diagnostics-endpoint.h"

#include "common/json-reply.h"
#include "common/product.h"
#include "common/request-decoder.h"

namespace corvalink {
namespace {

// The latest time the clock holds, in whole milliseconds (its own ticks
// are finer: about the year 2262 with nanoseconds): a later one is no
// reply's, and converting it would overflow.
constexpr std::int64_t kLatestTimeMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::time_point::max().time_since_epoch()).count();

Json engineToJson(const EngineFolderFacts& engine) {
    return sortedObject({{"cli_present", engine.cliPresent},
                         {"core_present", engine.corePresent},
                         {"folder", engine.folder},
                         {"version", engine.version}});
}

std::optional<EngineFolderFacts> engineFromJson(const Json& value) {
    std::optional<std::string> folder, version;
    std::optional<bool> core, cli;
    if (!value.is_object() ||
        !decodeJsonObject(value.dump(),
                          {{"folder", &folder}, {"version", &version}, {"core_present", &core}, {"cli_present", &cli}}))
        return std::nullopt;
    return EngineFolderFacts{folder.value_or(""), core.value_or(false), cli.value_or(false), version.value_or("")};
}

}  // namespace

Json tunnelStatusWithPeerDetailsToJson(const TunnelStatus& status) {
    Json j = tunnelStatusToJson(status);
    if (!j["peers"].is_array()) return j;
    for (std::size_t i = 0; i < status.Peers.size() && i < j["peers"].size(); ++i) {
        j["peers"][i]["nat_type"] = status.Peers[i].NatType;
        j["peers"][i]["tunnel_proto"] = status.Peers[i].TunnelProto;
    }
    return j;
}

std::optional<TunnelStatus> tunnelStatusWithPeerDetailsFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto status = tunnelStatusFromJson(value.dump());
    if (!status) return std::nullopt;
    auto peers = value.find("peers");
    if (peers == value.end() || !peers->is_array()) return status;
    std::size_t i = 0;
    for (const auto& item : *peers) {
        if (item.is_null()) continue;  // skipped by the status reader as well
        if (i >= status->Peers.size()) break;
        std::optional<std::string> nat, proto;
        if (!decodeJsonObject(item.dump(), {{"nat_type", &nat}, {"tunnel_proto", &proto}})) return std::nullopt;
        status->Peers[i].NatType = nat.value_or("");
        status->Peers[i].TunnelProto = proto.value_or("");
        ++i;
    }
    return status;
}

Json serviceDiagnosticsToJson(const ServiceDiagnostics& facts) {
    Json lastRound = nullptr;
    if (facts.lanHelperLastRound)
        lastRound = std::chrono::duration_cast<std::chrono::milliseconds>(facts.lanHelperLastRound->time_since_epoch())
                        .count();
    return sortedObject({{"admin_relays", facts.adminRelays},
                         {"download_base", facts.downloadBase},
                         {"engine", engineToJson(facts.engine)},
                         {"lan_helper_last_round_ms", lastRound},
                         {"relays", facts.relays},
                         {"tunnel", tunnelStatusWithPeerDetailsToJson(facts.tunnel)},
                         {"version", facts.version}});
}

std::optional<ServiceDiagnostics> serviceDiagnosticsFromJson(std::string_view body) {
    if (jsonNestsTooDeep(body)) return std::nullopt;
    Json doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    std::optional<std::string> version, base;
    std::optional<std::vector<std::string>> relays, adminRelays;
    std::optional<std::int64_t> lastRound;
    if (!decodeJsonObject(body, {{"version", &version},
                                 {"download_base", &base},
                                 {"relays", &relays},
                                 {"admin_relays", &adminRelays},
                                 {"lan_helper_last_round_ms", &lastRound}}))
        return std::nullopt;
    auto engine = doc.contains("engine") ? engineFromJson(doc["engine"]) : std::nullopt;
    auto tunnel = doc.contains("tunnel") ? tunnelStatusWithPeerDetailsFromJson(doc["tunnel"]) : std::nullopt;
    if (!version || !engine || !tunnel) return std::nullopt;
    if (lastRound && (*lastRound < 0 || *lastRound > kLatestTimeMs)) return std::nullopt;
    ServiceDiagnostics facts;
    facts.version = *version;
    facts.engine = *engine;
    facts.downloadBase = base.value_or("");
    facts.relays = relays.value_or(std::vector<std::string>{});
    facts.adminRelays = adminRelays.value_or(std::vector<std::string>{});
    if (lastRound) facts.lanHelperLastRound = WallClock::time_point(std::chrono::milliseconds(*lastRound));
    facts.tunnel = std::move(*tunnel);
    return facts;
}

HttpReply handleServiceDiagnostics(EasyTierManager& et, const ServiceDiagnosticsSources& sources,
                                   const HttpRequest&) {
    ServiceDiagnostics facts;
    facts.version = std::string(kVersion);
    facts.engine = inspectEngineFolder(et.engineFolder(), sources.versionLimit);
    facts.downloadBase = sources.downloadBase ? sources.downloadBase() : std::string();
    facts.relays = et.runRelays();
    facts.adminRelays = sources.adminRelays ? sources.adminRelays() : std::vector<std::string>{};
    if (sources.lanHelperLastRound) {
        // Whole milliseconds, as the reply carries it.
        if (auto round = sources.lanHelperLastRound())
            facts.lanHelperLastRound = std::chrono::time_point_cast<std::chrono::milliseconds>(*round);
    }
    facts.tunnel = et.Status();
    facts.tunnel.AdminMode = true;
    // The engine's texts (its error, the peers' names) come from outside:
    // whatever they echo, the running network's key does not leave here.
    return writeJSON(200, et.redactRunSecretInJson(serviceDiagnosticsToJson(facts)));
}

}  // namespace corvalink

#include "desktop/saved-config.h"

#include "common/product.h"
#include "tunnel/room-code.h"

namespace corvalink {

SavedConfig defaultSavedConfig() {
    SavedConfig cfg;
    cfg.HubURL = kHubBaseUrl;
    cfg.DLBaseURL = kDownloadBaseUrl;
    return cfg;
}

Json savedConfigToJson(const SavedConfig& cfg) {
    Json j = Json::object();
    j["nick"] = cfg.Nick;
    j["last_room_code"] = cfg.LastRoomCode;
    j["last_region"] = cfg.LastRegion;
    j["toolkit_exe"] = cfg.ToolkitExe;
    j["hub_url"] = cfg.HubURL;
    j["dl_base_url"] = cfg.DLBaseURL;
    // std::map iterates in sorted key order; an empty map stays an object.
    j["game_paths"] = Json::object();
    for (const auto& [k, v] : cfg.GamePaths) j["game_paths"][k] = v;
    j["game_args"] = Json::object();
    for (const auto& [k, v] : cfg.GameArgs) j["game_args"][k] = v;
    j["fixed_games"] = Json::object();
    for (const auto& [k, v] : cfg.FixedGames) j["fixed_games"][k] = v;
    j["sound_on"] = cfg.SoundOn;
    return j;
}

std::string encodeSettingsFile(const SavedConfig& cfg) { return encodeJsonIndented(savedConfigToJson(cfg)); }

std::optional<SavedConfig> parseSettingsFile(std::string_view bytes) {
    std::optional<std::string> nick, code, region, exe, hub, dl;
    std::optional<TextMap> paths, args;
    std::optional<FlagMap> fixed;
    std::optional<bool> sound;
    bool ok = decodeJsonObject(bytes, {{"nick", &nick},
                                       {"last_room_code", &code},
                                       {"last_region", &region},
                                       {"toolkit_exe", &exe},
                                       {"hub_url", &hub},
                                       {"dl_base_url", &dl},
                                       {"game_paths", &paths},
                                       {"game_args", &args},
                                       {"fixed_games", &fixed},
                                       {"sound_on", &sound}});
    if (!ok) return std::nullopt;

    SavedConfig cfg;
    cfg.Nick = nick.value_or("");
    cfg.LastRoomCode = code.value_or("");
    cfg.LastRegion = region.value_or("");
    cfg.ToolkitExe = exe.value_or("");
    cfg.HubURL = hub.value_or("");
    cfg.DLBaseURL = dl.value_or("");
    cfg.GamePaths = paths.value_or(TextMap{});
    cfg.GameArgs = args.value_or(TextMap{});
    cfg.FixedGames = fixed.value_or(FlagMap{});
    cfg.SoundOn = sound.value_or(false);

    if (cfg.HubURL.empty()) cfg.HubURL = kHubBaseUrl;
    if (cfg.DLBaseURL.empty()) cfg.DLBaseURL = kDownloadBaseUrl;
    if (cfg.LastRoomCode.empty()) cfg.LastRoomCode = kDefaultRoomCode;
    if (cfg.LastRegion.empty()) cfg.LastRegion = kDefaultRegion;
    return cfg;
}

}  // namespace corvalink

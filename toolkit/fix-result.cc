#include "toolkit/fix-result.h"

#include "common/request-decoder.h"

namespace corvalink {

Json fixResultToJson(const FixResult& result) {
    Json j = Json::object();
    j["ok"] = result.OK;
    j["game_id"] = result.GameID;
    j["summary"] = result.Summary;
    j["details"] = result.Details.empty() ? Json(nullptr) : Json(result.Details);
    return j;
}

std::optional<FixResult> fixResultFromJson(std::string_view body) {
    std::optional<bool> ok;
    std::optional<std::string> gameId, summary;
    std::optional<std::vector<std::string>> details;
    if (!decodeJsonObject(body, {{"ok", &ok}, {"game_id", &gameId}, {"summary", &summary}, {"details", &details}}))
        return std::nullopt;
    return FixResult{ok.value_or(false), gameId.value_or(""), summary.value_or(""),
                     details.value_or(std::vector<std::string>{})};
}

}  // namespace corvalink

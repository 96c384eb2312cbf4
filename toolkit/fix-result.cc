#include "toolkit/fix-result.h"

namespace corvalink {

Json fixResultToJson(const FixResult& result) {
    Json j = Json::object();
    j["ok"] = result.OK;
    j["game_id"] = result.GameID;
    j["summary"] = result.Summary;
    j["details"] = result.Details.empty() ? Json(nullptr) : Json(result.Details);
    return j;
}

}  // namespace corvalink

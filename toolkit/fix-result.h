// The outcome of every toolkit action and game recipe.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace corvalink {

struct FixResult {
    bool OK = false;
    std::string GameID;   // the action or game id exactly as the caller gave it
    std::string Summary;  // one sentence, the headline the page shows
    std::vector<std::string> Details;  // in the order the steps happened

    bool operator==(const FixResult&) const = default;
};

// Keys in field order; "details" is null when there are no lines.
Json fixResultToJson(const FixResult& result);

}  // namespace corvalink

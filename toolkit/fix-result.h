// The outcome of every toolkit action and game recipe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// A reply body read back as a result (missing keys read as empty, others
// ignored); nullopt when it is not a JSON object of fitting types.
std::optional<FixResult> fixResultFromJson(std::string_view body);

}  // namespace corvalink

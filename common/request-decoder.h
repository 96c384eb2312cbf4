// The one way request bodies (and the settings file) are read: one JSON
// object; unknown keys ignored; key names matched without regard to letter
// case, an exact match winning; a missing key or a literal null leaves its
// field untouched; a value of the wrong type, or text that is not JSON, is a
// decoding error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvalink {

using TextMap = std::map<std::string, std::string>;
using FlagMap = std::map<std::string, bool>;

// Any JSON value, for fields whose shape the caller reads itself.
using RawJson = nlohmann::ordered_json;

using FieldTarget = std::variant<std::optional<std::string>*, std::optional<bool>*, std::optional<std::int64_t>*,
                                 std::optional<std::vector<std::string>>*, std::optional<TextMap>*,
                                 std::optional<FlagMap>*, std::optional<RawJson>*>;

struct DecodedField {
    std::string_view name;
    FieldTarget target;
};

// Fills the targets from `body`. Returns false on a decoding error; targets
// may then be partly filled and should be thrown away.
bool decodeJsonObject(std::string_view body, std::initializer_list<DecodedField> fields);

// The same, but a field whose value has the wrong type is skipped and the
// others are still filled; only text that is not JSON (or not an object or
// null) is an error. For replies that are read as far as they make sense.
bool decodeJsonObjectLeniently(std::string_view body, std::initializer_list<DecodedField> fields);

}  // namespace corvalink

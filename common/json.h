// JSON as both APIs and the settings file write it.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace corvalink {

// Objects keep their keys in insertion order: records are built field by
// field, key/value maps through sortedObject().
using Json = nlohmann::ordered_json;

// An object whose keys are in sorted order, for replies built as maps.
Json sortedObject(const std::map<std::string, Json>& fields);

// Compact text with <, > and & written as \u003c, \u003e and \u0026 so a
// reply can never be read as markup. Invalid UTF-8 becomes U+FFFD.
std::string encodeJson(const Json& value);

// The settings-file form: two-space indent, the same escapes, no trailing
// newline.
std::string encodeJsonIndented(const Json& value);

}  // namespace corvalink

// JSON as both APIs and the settings file write it, and the nesting limit
// on JSON read from outside.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvalink {

// Objects keep their keys in insertion order: records are built field by
// field, key/value maps through sortedObject().
using Json = nlohmann::ordered_json;

// Whether `text` opens more than 256 arrays or objects inside one another
// (brackets inside strings not counted). Copying or writing a parsed value
// recurses once per level, so text from outside that nests this deep is
// refused before it is parsed.
bool jsonNestsTooDeep(std::string_view text);

// An object whose keys are in sorted order, for replies built as maps.
Json sortedObject(const std::map<std::string, Json>& fields);

// Compact text with <, > and & written as \u003c, \u003e and \u0026 so a
// reply can never be read as markup. Invalid UTF-8 becomes U+FFFD.
std::string encodeJson(const Json& value);

// The settings-file form: two-space indent, the same escapes, no trailing
// newline.
std::string encodeJsonIndented(const Json& value);

}  // namespace corvalink

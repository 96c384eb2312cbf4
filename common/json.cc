#include "common/json.h"

namespace corvalink {
namespace {

// In encoded JSON these three characters can only stand inside strings, so
// replacing them everywhere escapes exactly the string content.
std::string escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

Json sortedObject(const std::map<std::string, Json>& fields) {
    Json out = Json::object();
    for (const auto& [key, value] : fields) out[key] = value;
    return out;
}

std::string encodeJson(const Json& value) {
    return escapeMarkup(value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

std::string encodeJsonIndented(const Json& value) {
    return escapeMarkup(value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace));
}

}  // namespace corvalink

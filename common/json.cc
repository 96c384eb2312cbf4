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

constexpr int kMaxNesting = 256;

}  // namespace

bool jsonNestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxNesting) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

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

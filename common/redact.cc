#include "common/redact.h"

#include <algorithm>

namespace corvalink {
namespace {

bool sharesCharacter(std::string_view mark, const std::vector<std::string>& secrets) {
    return std::any_of(secrets.begin(), secrets.end(),
                       [mark](const std::string& s) { return s.find_first_of(mark) != std::string::npos; });
}

// One pass: every byte covered by an occurrence, each run as `mark`.
// Returns false when nothing was covered.
bool maskOnce(std::string& text, const std::vector<std::string>& secrets, std::string_view mark) {
    std::vector<bool> covered(text.size(), false);
    bool any = false;
    for (const auto& secret : secrets) {
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
            std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
                      covered.begin() + static_cast<std::ptrdiff_t>(at + secret.size()), true);
            any = true;
        }
    }
    if (!any) return false;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (!covered[i]) {
            out += text[i++];
            continue;
        }
        out += mark;
        while (i < text.size() && covered[i]) ++i;
    }
    text = std::move(out);
    return true;
}

}  // namespace

std::string redactSecrets(std::string_view text, const std::vector<std::string>& secrets) {
    std::vector<std::string> present;
    for (const auto& s : secrets)
        if (!s.empty()) present.push_back(s);
    std::string out(text);
    if (present.empty()) return out;
    // With a mark that shares no character with any secret, one pass leaves
    // none: every occurrence in the result would lie wholly in unmasked text,
    // which held none.
    for (std::string_view mark : {kRedactedMark, std::string_view("{###}"), std::string_view("<~~~>")}) {
        if (!sharesCharacter(mark, present)) {
            maskOnce(out, present, mark);
            return out;
        }
    }
    // Every pass that finds one removes at least a byte: it ends.
    while (maskOnce(out, present, "")) {
    }
    return out;
}

Json redactSecretsInJson(const Json& value, const std::vector<std::string>& secrets) {
    if (value.is_string()) return redactSecrets(std::string_view(value.get_ref<const std::string&>()), secrets);
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(redactSecretsInJson(item, secrets));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items()) out[redactSecrets(key, secrets)] = redactSecretsInJson(item, secrets);
        return out;
    }
    return value;
}

}  // namespace corvalink

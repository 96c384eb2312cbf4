#include "tunnel/engine-output.h"

#include "common/json.h"
#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <regex>

namespace corvalink {
namespace {

using nlohmann::json;

// A JSON value as plain text: strings unchanged, numbers in their shortest
// decimal form, true/false.
std::string plainText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

std::string beforeSlash(const std::string& s) { return s.substr(0, s.find('/')); }

const std::regex& virtualAddressPattern() {
    static const std::regex pattern(R"(\b10\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)");
    return pattern;
}

// Output nested too deep for the rows' values to be written as text is no
// answer of the engine.
std::optional<json> parseJson(std::string_view text) {
    if (jsonNestsTooDeep(text)) return std::nullopt;
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

}  // namespace

std::string strVal(const json& row, std::initializer_list<const char*> keys) {
    if (!row.is_object()) return {};
    for (const char* key : keys) {
        auto it = row.find(key);
        if (it == row.end() || it->is_null()) continue;
        std::string text = trimUnicodeSpace(plainText(*it));
        if (!text.empty() && text != "<nil>" && text != "-") return text;
    }
    return {};
}

std::int64_t parseLatMs(const json* value) {
    if (!value || value->is_null()) return 0;
    std::string text = lowerAscii(trimUnicodeSpace(plainText(*value)));
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "ms") == 0) text = trimUnicodeSpace(text.substr(0, text.size() - 2));
    if (text.empty()) return 0;
    char* end = nullptr;
    double ms = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(ms) || !(ms > 0)) return 0;
    double rounded = std::floor(ms + 0.5);
    if (rounded >= 9.2e18) return INT64_MAX;
    return static_cast<std::int64_t>(rounded);
}

std::string ownAddressFromNode(std::string_view output) {
    if (auto doc = parseJson(output); doc && doc->is_object()) {
        for (const char* key : {"ipv4_addr", "virtual_ipv4", "ipv4"}) {
            auto it = doc->find(key);
            if (it == doc->end() || !it->is_string() || it->get<std::string>().empty()) continue;
            std::string address = beforeSlash(it->get<std::string>());
            if (!address.empty()) return address;
            break;
        }
    }
    std::match_results<std::string_view::const_iterator> match;
    if (std::regex_search(output.begin(), output.end(), match, virtualAddressPattern())) return match.str();
    return {};
}

PollResult readPeers(std::string ownAddress, std::string_view output) {
    PollResult result;
    result.ownAddress = std::move(ownAddress);
    auto doc = parseJson(output);
    if (!doc || !doc->is_array() ||
        !std::all_of(doc->begin(), doc->end(), [](const json& row) { return row.is_object() || row.is_null(); }))
        return result;

    std::int64_t samples = 0, sum = 0;
    for (const auto& row : *doc) {
        std::string address = beforeSlash(strVal(row, {"ipv4", "virtual_ipv4", "ipv4_addr"}));
        std::string host = strVal(row, {"hostname"});
        std::string kind = lowerAscii(strVal(row, {"cost", "tunnel_proto"}));
        const json* lat = row.is_object() && row.contains("lat_ms") ? &row.at("lat_ms") : nullptr;
        std::int64_t latency = parseLatMs(lat);

        if (kind.find("local") != std::string::npos) {
            if (result.ownAddress.empty() && !address.empty()) result.ownAddress = address;
            continue;
        }
        if (lowerAscii(host).find(kRelayNodeName) != std::string::npos || address.empty()) {
            if (latency > 0 && samples == 0) samples = 1, sum = latency;
            continue;
        }
        result.peers.push_back({host, address, kind.find("p2p") != std::string::npos ? "p2p" : "relay", latency,
                                strVal(row, {"nat_type"}), strVal(row, {"tunnel_proto"})});
        if (latency > 0) {
            ++samples;
            if (__builtin_add_overflow(sum, latency, &sum)) sum = INT64_MAX;
        }
    }
    bool anyDirect = std::any_of(result.peers.begin(), result.peers.end(), [](const PeerMetric& p) { return p.Cost == "p2p"; });
    result.connType = anyDirect ? "p2p" : result.ownAddress.empty() ? "" : "relay";
    result.avgPingMs = samples > 0 ? sum / samples : 0;
    return result;
}

}  // namespace corvalink

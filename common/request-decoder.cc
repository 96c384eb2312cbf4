#include "common/request-decoder.h"

#include <nlohmann/json.hpp>

#include "common/json.h"

namespace corvalink {
namespace {

using Value = nlohmann::ordered_json;

bool equalFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const DecodedField* findField(std::string_view key, std::initializer_list<DecodedField> fields) {
    for (const auto& f : fields)
        if (f.name == key) return &f;
    for (const auto& f : fields)
        if (equalFoldAscii(f.name, key)) return &f;
    return nullptr;
}

template <typename T>
bool readMap(const Value& v, std::optional<std::map<std::string, T>>& out, bool (*accept)(const Value&)) {
    if (!v.is_object()) return false;
    std::map<std::string, T> m;
    for (const auto& [k, item] : v.items()) {
        if (item.is_null()) {
            m[k] = T{};
            continue;
        }
        if (!accept(item)) return false;
        m[k] = item.template get<T>();
    }
    out = std::move(m);
    return true;
}

struct Assign {
    const Value& v;
    bool operator()(std::optional<std::string>* out) const {
        if (!v.is_string()) return false;
        *out = v.get<std::string>();
        return true;
    }
    bool operator()(std::optional<bool>* out) const {
        if (!v.is_boolean()) return false;
        *out = v.get<bool>();
        return true;
    }
    bool operator()(std::optional<std::int64_t>* out) const {
        if (!v.is_number_integer()) return false;
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
        *out = v.get<std::int64_t>();
        return true;
    }
    bool operator()(std::optional<std::vector<std::string>>* out) const {
        if (!v.is_array()) return false;
        std::vector<std::string> list;
        for (const auto& item : v) {
            if (item.is_null()) {
                list.emplace_back();
                continue;
            }
            if (!item.is_string()) return false;
            list.push_back(item.get<std::string>());
        }
        *out = std::move(list);
        return true;
    }
    bool operator()(std::optional<TextMap>* out) const {
        return readMap<std::string>(v, *out, [](const Value& i) { return i.is_string(); });
    }
    bool operator()(std::optional<FlagMap>* out) const {
        return readMap<bool>(v, *out, [](const Value& i) { return i.is_boolean(); });
    }
    bool operator()(std::optional<RawJson>* out) const {
        *out = v;
        return true;
    }
};

bool decode(std::string_view body, std::initializer_list<DecodedField> fields, bool skipWrongTypes) {
    if (jsonNestsTooDeep(body)) return false;
    Value doc = Value::parse(body, nullptr, false);
    if (doc.is_discarded()) return false;
    if (doc.is_null()) return true;
    if (!doc.is_object()) return false;
    for (const auto& [key, value] : doc.items()) {
        const DecodedField* field = findField(key, fields);
        if (!field || value.is_null()) continue;
        if (!std::visit(Assign{value}, field->target) && !skipWrongTypes) return false;
    }
    return true;
}

}  // namespace

bool decodeJsonObject(std::string_view body, std::initializer_list<DecodedField> fields) {
    return decode(body, fields, false);
}

bool decodeJsonObjectLeniently(std::string_view body, std::initializer_list<DecodedField> fields) {
    return decode(body, fields, true);
}

}  // namespace corvalink

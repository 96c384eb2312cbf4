// Every request body of both APIs, the settings files and the download
// server's version record are read by decodeJsonObject; the table below has
// one field of each type it fills.
#include <optional>
#include <string>
#include <vector>

#include "common/request-decoder.h"
#include "fuzz-check.h"

namespace {

struct Fields {
    std::optional<std::string> code;
    std::optional<bool> flag;
    std::optional<std::int64_t> number;
    std::optional<std::vector<std::string>> list;
    std::optional<corvalink::TextMap> texts;
    std::optional<corvalink::FlagMap> flags;
    std::optional<corvalink::RawJson> raw;

    bool operator==(const Fields&) const = default;
};

bool decode(std::string_view body, Fields& f, bool leniently) {
    std::initializer_list<corvalink::DecodedField> table{
        {"code", &f.code},   {"flag", &f.flag},   {"number", &f.number}, {"list", &f.list},
        {"texts", &f.texts}, {"flags", &f.flags}, {"raw", &f.raw},
    };
    return leniently ? corvalink::decodeJsonObjectLeniently(body, table) : corvalink::decodeJsonObject(body, table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = corvalink::fuzz::asText(data, size);
    Fields strict, lenient;
    bool strictOk = decode(body, strict, false);
    bool lenientOk = decode(body, lenient, true);
    // Leniency only skips wrongly typed fields: what decodes strictly
    // decodes the same leniently.
    if (strictOk) {
        FUZZ_CHECK(lenientOk);
        FUZZ_CHECK(strict == lenient);
    }
    return 0;
}

#include "common/download-server.h"

#include <array>
#include <charconv>

#include "common/product.h"
#include "common/request-decoder.h"

namespace corvalink {

std::string stripTrailingSlashes(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

std::string toolkitDownloadBase(std::string_view base) {
    std::string stripped = stripTrailingSlashes(base);
    return stripped.empty() ? stripTrailingSlashes(kDownloadBaseUrl) : stripped;
}

std::string downloadUrl(std::string_view base, std::string_view path) {
    return stripTrailingSlashes(base) + std::string(path);
}

std::optional<VersionRecord> parseVersionRecord(std::string_view body) {
    std::optional<std::string> version, url, notes;
    if (!decodeJsonObject(body, {{"version", &version}, {"download_url", &url}, {"notes", &notes}}))
        return std::nullopt;
    return VersionRecord{version.value_or(""), url.value_or(""), notes.value_or("")};
}

namespace {

std::optional<std::array<unsigned long, 4>> versionNumbers(std::string_view text) {
    text = text.substr(0, text.find_first_of("-+"));
    std::array<unsigned long, 4> numbers{};
    std::size_t count = 0;
    while (true) {
        if (count == numbers.size() || text.empty()) return std::nullopt;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), numbers[count++]);
        if (ec != std::errc() || end == text.data()) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (text.empty()) return numbers;
        if (text.front() != '.') return std::nullopt;
        text.remove_prefix(1);
    }
}

}  // namespace

bool isNewerVersion(std::string_view candidate, std::string_view current) {
    auto a = versionNumbers(candidate), b = versionNumbers(current);
    return a && b && *a > *b;
}

}  // namespace corvalink

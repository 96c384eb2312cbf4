#include "common/download-server.h"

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

}  // namespace corvalink

#include "common/program-settings.h"

#include <fstream>
#include <sstream>

#include "common/product.h"
#include "common/request-decoder.h"
#include "common/utf8-path.h"
#include "platform/program.h"
#include "common/download-server.h"

namespace corvalink {

namespace {

// publisher_sha256: one fingerprint, or a list of them. nullopt when it is
// neither.
std::optional<std::vector<std::string>> fingerprints(const RawJson& value) {
    std::vector<std::string> out;
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const RawJson& one : value) {
            if (!one.is_string()) return std::nullopt;
            out.push_back(one.get<std::string>());
        }
    } else {
        return std::nullopt;
    }
    std::erase(out, std::string());
    return out;
}

}  // namespace

platform::PublisherIdentity builtInPublisher() {
    platform::PublisherIdentity publisher;
    for (std::string_view pin : kPublisherCertificatesSha256) publisher.certificatesSha256.emplace_back(pin);
    publisher.commonName = kPublisherName;
    return publisher;
}

std::string programSettingsPath() {
    return fromPath(toPath(platform::executablePath()).parent_path() / toPath(std::string(kProgramSettingsFileName)));
}

ProgramSettings readProgramSettings(const std::string& path) {
    std::ifstream file(toPath(path), std::ios::binary);
    if (!file) return parseProgramSettings({});
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return parseProgramSettings(bytes.str());
}

ProgramSettings parseProgramSettings(std::string_view text) {
    std::optional<std::string> base, name;
    std::optional<RawJson> fingerprintValue;
    std::optional<std::vector<std::string>> fingerprint, relays;
    if (!text.empty() && (!decodeJsonObject(text,
                                            {{"dl_base_url", &base},
                                             {"publisher_sha256", &fingerprintValue},
                                             {"publisher_name", &name},
                                             {"relay_urls", &relays}}) ||
                          (fingerprintValue && !(fingerprint = fingerprints(*fingerprintValue))))) {
        base.reset();
        fingerprint.reset();
        name.reset();
        relays.reset();
    }
    ProgramSettings settings;
    settings.downloadBase = toolkitDownloadBase(base.value_or(""));
    if (fingerprint && !fingerprint->empty()) {
        // Pinned certificates of one's own come with their own name, or none.
        settings.publisher.certificatesSha256 = *fingerprint;
        settings.publisher.commonName = name.value_or("");
    } else {
        settings.publisher = builtInPublisher();
    }
    settings.relayUrls = relays.value_or(std::vector<std::string>{});
    return settings;
}

}  // namespace corvalink

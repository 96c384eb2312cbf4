#include "common/program-settings.h"

#include <fstream>
#include <sstream>

#include "common/product.h"
#include "common/request-decoder.h"
#include "common/utf8-path.h"
#include "platform/program.h"
#include "common/download-server.h"

namespace corvalink {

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
    std::optional<std::string> base, fingerprint, name;
    std::optional<std::vector<std::string>> relays;
    if (!decodeJsonObject(text,
                          {{"dl_base_url", &base},
                           {"publisher_sha256", &fingerprint},
                           {"publisher_name", &name},
                           {"relay_urls", &relays}})) {
        base.reset();
        fingerprint.reset();
        name.reset();
        relays.reset();
    }
    ProgramSettings settings;
    settings.downloadBase = toolkitDownloadBase(base.value_or(""));
    bool ownPublisher = fingerprint && !fingerprint->empty();
    settings.publisher.certificateSha256 = ownPublisher ? *fingerprint : std::string(kPublisherCertificateSha256);
    // A pinned certificate of one's own comes with its own name, or none.
    settings.publisher.commonName = ownPublisher ? name.value_or("") : std::string(kPublisherName);
    settings.relayUrls = relays.value_or(std::vector<std::string>{});
    return settings;
}

}  // namespace corvalink

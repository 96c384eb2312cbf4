#include "service/service-settings.h"

#include <fstream>
#include <sstream>

#include "common/request-decoder.h"
#include "common/utf8-path.h"
#include "platform/program.h"
#include "toolkit/download-server.h"

namespace corvalink {

std::string serviceSettingsPath() {
    return fromPath(toPath(platform::executablePath()).parent_path() / toPath(std::string(kServiceSettingsFileName)));
}

std::string serviceDownloadBase(const std::string& settingsPath) {
    std::ifstream file(toPath(settingsPath), std::ios::binary);
    std::optional<std::string> base;
    if (file) {
        std::ostringstream bytes;
        bytes << file.rdbuf();
        if (!decodeJsonObject(bytes.str(), {{"dl_base_url", &base}})) base.reset();
    }
    return toolkitDownloadBase(base.value_or(""));
}

}  // namespace corvalink

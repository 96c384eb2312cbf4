#include "tunnel/engine-files.h"

#include <filesystem>

#include "common/utf8-path.h"

namespace corvalink {

std::string resolveBinDir(const std::string& executablePath) {
    if (!executablePath.empty()) {
        auto exeDir = toPath(executablePath).parent_path();
        std::error_code ec;
        if (std::filesystem::exists(exeDir / "bin" / toPath(coreExecutableName()), ec)) return fromPath(exeDir / "bin");
        if (std::filesystem::exists(exeDir / toPath(coreExecutableName()), ec)) return fromPath(exeDir);
    }
    return "bin";
}

std::string resolveBinDir() { return resolveBinDir(platform::executablePath()); }

}  // namespace corvalink

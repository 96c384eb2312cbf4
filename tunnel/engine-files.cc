#include "tunnel/engine-files.h"

#include <filesystem>

#include "common/utf8-path.h"
#include "tunnel/engine-version.h"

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

EngineFolderFacts inspectEngineFolder(const std::string& binDir, std::chrono::milliseconds versionLimit) {
    EngineFolderFacts facts;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(toPath(binDir), ec);
    facts.folder = ec ? binDir : fromPath(absolute);
    const auto core = toPath(binDir) / toPath(coreExecutableName());
    facts.corePresent = std::filesystem::is_regular_file(core, ec);
    facts.cliPresent = std::filesystem::is_regular_file(toPath(binDir) / toPath(cliExecutableName()), ec);
    if (facts.corePresent) facts.version = readEngineVersion(fromPath(core), versionLimit).value_or("");
    return facts;
}

std::string resolveBinDir() { return resolveBinDir(platform::executablePath()); }

}  // namespace corvalink

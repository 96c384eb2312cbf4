// The engine's executables and the folder that holds them.
#pragma once

#include <chrono>
#include <string>

#include "platform/program.h"

namespace corvalink {

// "easytier-core.exe" on Windows, "easytier-core" elsewhere.
inline std::string coreExecutableName() { return platform::executableFileName("easytier-core"); }
inline std::string cliExecutableName() { return platform::executableFileName("easytier-cli"); }

// The engine directory: <exe folder>/bin when the core is there, else the
// executable's own folder when the core is there, else the relative "bin"
// (also when the executable's path is unknown). The desktop and the service
// resolve it alike, so both use the same engine files.
std::string resolveBinDir();
std::string resolveBinDir(const std::string& executablePath);

// What a diagnostics report says of an engine folder.
struct EngineFolderFacts {
    std::string folder;
    bool corePresent = false;
    bool cliPresent = false;
    std::string version;  // readEngineVersion's answer; empty when none could be read

    bool operator==(const EngineFolderFacts&) const = default;
};

// Looks at `binDir` and asks its core for its version (readEngineVersion,
// only when the core is there). Blocks up to `versionLimit`.
EngineFolderFacts inspectEngineFolder(const std::string& binDir, std::chrono::milliseconds versionLimit);

}  // namespace corvalink

// The engine's executables in the engine directory.
#pragma once

#include <string>

#include "platform/program.h"

namespace corvalink {

// "easytier-core.exe" on Windows, "easytier-core" elsewhere.
inline std::string coreExecutableName() { return platform::executableFileName("easytier-core"); }
inline std::string cliExecutableName() { return platform::executableFileName("easytier-cli"); }

}  // namespace corvalink

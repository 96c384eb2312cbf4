// The root service here applies no game fixes, so nothing below is asked
// of it in the service; the answers say what this OS has and has not.
#include "platform/game-path.h"

#include <climits>
#include <cstdlib>

namespace platform {

bool serviceAppliesFixes() { return false; }

bool isLocalFixedDrive(const std::string&) { return false; }

SystemFolders systemFolders() { return {}; }

std::string realFolderPath(const std::string& folder) {
    char resolved[PATH_MAX];
    return ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
}

HoldOutcome holdPath(const std::string&) {
    return {nullptr, false, "holding a path against renames is not possible on this system"};
}

}  // namespace platform

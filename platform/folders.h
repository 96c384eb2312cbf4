// Well-known folders and the running executable. All paths are UTF-8.
#pragma once

#include <string>

namespace platform {

// The user's roaming configuration folder: Windows the roaming AppData
// folder; elsewhere $XDG_CONFIG_HOME, else $HOME/.config. Empty when none
// can be determined.
std::string userConfigDir();

// The local data folder that holds the browser profile: Windows the
// LOCALAPPDATA variable; elsewhere $XDG_DATA_HOME, else $HOME/.local/share.
// Empty when none is set (callers then use tempDir()).
std::string localDataDir();

// The system's temporary folder; never empty.
std::string tempDir();

// The value of an environment variable, empty when unset.
std::string environmentVariable(const std::string& name);

}  // namespace platform

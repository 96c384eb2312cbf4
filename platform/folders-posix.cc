#include "platform/folders.h"

#include <cstdlib>
#include <filesystem>

namespace platform {
namespace {

// $primary, else $HOME/fallback, else empty.
std::string xdgFolder(const char* primary, const char* fallbackUnderHome) {
    std::string value = environmentVariable(primary);
    if (!value.empty()) return value;
    std::string home = environmentVariable("HOME");
    if (home.empty()) return {};
    return (std::filesystem::path(home) / fallbackUnderHome).string();
}

}  // namespace

std::string environmentVariable(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

std::string userConfigDir() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string localDataDir() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string tempDir() {
    std::string tmp = environmentVariable("TMPDIR");
    return tmp.empty() ? "/tmp" : tmp;
}

}  // namespace platform

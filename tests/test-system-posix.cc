#include "test-system.h"

#include <cstdlib>

#include "common/utf8-path.h"
#include "platform/folders.h"

namespace corvalink::test {

bool onWindows() { return false; }

bool runningUnderWine() { return false; }

std::optional<std::string> plantSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    if (ec) return "symlink failed: " + ec.message();
    return std::nullopt;
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

std::filesystem::path toolDoubleFolder(const std::filesystem::path& scratch) {
    auto folder = scratch / "tools";
    std::filesystem::create_directories(folder);
    setEnvironmentVariable("PATH", fromPath(folder) + ":" + platform::environmentVariable("PATH"));
    return folder;
}

}  // namespace corvalink::test

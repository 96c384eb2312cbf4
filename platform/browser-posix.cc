#include "platform/browser.h"

#include <unistd.h>

#include <array>
#include <sstream>

#include "platform/folders.h"

namespace platform {
namespace {

// The first executable file named `name` in a PATH folder, or empty.
std::string findOnPath(const std::string& name) {
    std::stringstream dirs(environmentVariable("PATH"));
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace

std::vector<std::string> appWindowBrowsers() {
    static constexpr std::array kNames = {"chromium", "google-chrome", "microsoft-edge"};
    std::vector<std::string> found;
    for (const char* name : kNames) {
        std::string path = findOnPath(name);
        if (!path.empty()) found.push_back(path);
    }
    return found;
}

UrlOpener defaultBrowserOpener() { return {"xdg-open", {}}; }

}  // namespace platform

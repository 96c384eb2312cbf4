#include "platform/browser.h"

#include <windows.h>

#include <array>
#include <filesystem>

#include "platform/folders.h"
#include "platform/utf16.h"

namespace platform {
namespace {

struct Candidate {
    const char* folderVariable;
    const char* below;
};

// Edge comes with Windows; Chrome is the usual alternative.
constexpr std::array kCandidates = {
    Candidate{"ProgramFiles(x86)", "\\Microsoft\\Edge\\Application\\msedge.exe"},
    Candidate{"ProgramFiles", "\\Microsoft\\Edge\\Application\\msedge.exe"},
    Candidate{"ProgramFiles", "\\Google\\Chrome\\Application\\chrome.exe"},
    Candidate{"ProgramFiles(x86)", "\\Google\\Chrome\\Application\\chrome.exe"},
};

bool isFile(const std::string& path) {
    DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Only a folder given as a full path with a drive counts. An unset or empty
// variable would leave "\Microsoft\...", and a relative one a path below the
// current folder: either could start a planted file as the browser.
bool isTrustedFolder(const std::string& folder) {
    if (folder.empty() || folder.front() == '\\') return false;
    return std::filesystem::path(widen(folder)).is_absolute();
}

}  // namespace

std::vector<std::string> appWindowBrowsers() {
    std::vector<std::string> found;
    for (const auto& candidate : kCandidates) {
        std::string folder = environmentVariable(candidate.folderVariable);
        if (!isTrustedFolder(folder)) continue;
        std::string path = folder + candidate.below;
        if (isFile(path)) found.push_back(path);
    }
    return found;
}

UrlOpener defaultBrowserOpener() { return {"rundll32", {"url.dll,FileProtocolHandler"}}; }

}  // namespace platform

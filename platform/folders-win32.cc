#include "platform/folders.h"

// initguid.h makes knownfolders.h define FOLDERID_RoamingAppData here
// instead of needing it from a library.
#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/utf16.h"

namespace platform {

std::string environmentVariable(const std::string& name) {
    std::wstring wideName = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};  // unset, or set to nothing
        if (n < value.size()) return narrow(std::wstring_view(value.data(), n));
        value.resize(n);  // n counts the terminator when the buffer was short
    }
}

// The shell's answer, not %APPDATA%: the variable can be stale or absent
// (services), the known folder cannot.
std::string userConfigDir() {
    wchar_t* path = nullptr;
    std::string folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path))) folder = narrow(path);
    ::CoTaskMemFree(path);
    return folder;
}

std::string localDataDir() { return environmentVariable("LOCALAPPDATA"); }

std::string tempDir() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);  // at most MAX_PATH+1 characters
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    std::wstring_view folder(buffer, n);
    // Keep "C:\" whole; drop the trailing backslash of anything longer.
    if (folder.size() > 3 && folder.back() == L'\\') folder.remove_suffix(1);
    return narrow(folder);
}

}  // namespace platform

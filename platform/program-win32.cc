#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/program.h"
#include "platform/utf16.h"

namespace platform {

std::string executablePath() {
    // Paths may exceed MAX_PATH; grow until the whole name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) return narrow(std::wstring_view(path.data(), n));
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// argv holds the command line in the ANSI code page, which loses characters
// outside it; the UTF-16 command line has them all.
std::vector<std::string> commandLineArguments(int /*argc*/, char** /*argv*/) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

void attachToParentConsole() {
    auto usable = [](DWORD which) {
        HANDLE h = ::GetStdHandle(which);
        return h != nullptr && h != INVALID_HANDLE_VALUE;
    };
    // A GUI program has no console; handles it was given (redirection)
    // already work and are kept.
    if (::GetConsoleWindow() || usable(STD_OUTPUT_HANDLE) || usable(STD_ERROR_HANDLE)) return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from Explorer, a link, the service manager
    FILE* reopened = nullptr;
    ::_wfreopen_s(&reopened, L"CONOUT$", L"w", stdout);
    ::_wfreopen_s(&reopened, L"CONOUT$", L"w", stderr);
}

std::string executableFileName(std::string_view base) { return std::string(base) + ".exe"; }

}  // namespace platform

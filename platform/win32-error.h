// Win32 error codes as the "<call> failed: <message>" text the platform
// functions report.
#pragma once

#include <windows.h>

#include <string>

#include "platform/utf16.h"

namespace platform {

// The system's message for `code`, looked up in `module` (for example
// winhttp.dll, whose codes the system table lacks) and then in the system
// table; "error <code>" when neither knows it.
inline std::string win32Message(DWORD code, HMODULE module = nullptr) {
    wchar_t* text = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    DWORD n = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n && text) {
        std::wstring_view view(text, n);
        while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ' || view.back() == L'.'))
            view.remove_suffix(1);
        message = narrow(view);
    }
    if (text) ::LocalFree(text);
    if (message.empty()) message = "error " + std::to_string(code);
    return message;
}

inline std::string win32CallFailed(const char* call, DWORD code, HMODULE module = nullptr) {
    return std::string(call) + " failed: " + win32Message(code, module);
}

}  // namespace platform

#include "platform/os-version.h"

#include <windows.h>

#include <cwchar>
#include <string_view>

#include "platform/utf16.h"

namespace platform {
namespace {

constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::wstring registryText(const wchar_t* value) {
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return {};
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS)
        return {};
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

bool registryNumber(const wchar_t* value, DWORD& out) {
    DWORD bytes = sizeof(out);
    return ::RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, value, RRF_RT_REG_DWORD, nullptr, &out, &bytes) ==
           ERROR_SUCCESS;
}

// GetVersionEx answers what the program's manifest claims to support;
// ntdll's RtlGetVersion answers the truth.
bool realVersion(RTL_OSVERSIONINFOW& info) {
    using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return false;
    auto get = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    if (!get) return false;
    info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    return get(&info) == 0;
}

}  // namespace

OsVersion operatingSystemVersion() {
    OsVersion os;
    RTL_OSVERSIONINFOW info;
    const bool known = realVersion(info);
    if (known) {
        os.version = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
                     std::to_string(info.dwBuildNumber);
        DWORD revision = 0;  // the monthly update's number
        if (registryNumber(L"UBR", revision)) os.version.append(".").append(std::to_string(revision));
    }
    os.name = narrow(registryText(L"ProductName"));
    // Windows 11 still calls itself "Windows 10" there; its builds start at 22000.
    if (known && info.dwMajorVersion == 10 && info.dwBuildNumber >= 22000 && os.name.starts_with("Windows 10"))
        os.name.replace(0, 10, "Windows 11");
    std::string release = narrow(registryText(L"DisplayVersion"));
    if (release.empty()) release = narrow(registryText(L"ReleaseId"));
    if (!release.empty() && !os.name.empty()) os.name.append(" ").append(release);
    return os;
}

}  // namespace platform

#include "file-links.h"

#include "test-support.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

namespace corvalink::test {
namespace {

namespace fs = std::filesystem;

bool present(const fs::path& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Wine's host path of a Windows path; empty on Windows.
std::string hostPath(const fs::path& path) {
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    auto unixName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return {};
    char* name = unixName(path.c_str());
    if (!name) return {};
    std::string result(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// `ln -s target link` on Wine's host: Wine starts host programs by path,
// but the handle it gives may end before the host program has.
LinkMade linkOnHost(const fs::path& link, const fs::path& target) {
    std::string from = hostPath(target), to = hostPath(link);
    if (from.empty() || to.empty()) return LinkMade::None;
    std::wstring command = L"ln -s \"" + fs::path(from).wstring() + L"\" \"" + fs::path(to).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return LinkMade::None;
    ::WaitForSingleObject(process.hProcess, 10000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return eventually([&] { return present(link); }) ? LinkMade::ByHost : LinkMade::None;
}

}  // namespace

LinkMade makeJunction(const fs::path& link, const fs::path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return LinkMade::None;
    HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool made = false;
    if (folder != INVALID_HANDLE_VALUE) {
        // REPARSE_DATA_BUFFER's mount-point form: the NT name, then the
        // printed name, each followed by a terminator.
        const std::wstring substitute = L"\\??\\" + target.wstring(), printed = target.wstring();
        const WORD substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
        const WORD printedBytes = static_cast<WORD>(printed.size() * sizeof(wchar_t));
        const WORD pathBytes = substituteBytes + printedBytes + 2 * sizeof(wchar_t);
        std::vector<BYTE> buffer(8 + 8 + pathBytes, 0);
        auto put = [&](std::size_t at, WORD value) { std::memcpy(buffer.data() + at, &value, sizeof value); };
        DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
        std::memcpy(buffer.data(), &tag, sizeof tag);
        put(4, static_cast<WORD>(8 + pathBytes));                           // ReparseDataLength
        put(8, 0);                                                          // SubstituteNameOffset
        put(10, substituteBytes);                                           // SubstituteNameLength
        put(12, static_cast<WORD>(substituteBytes + sizeof(wchar_t)));     // PrintNameOffset
        put(14, printedBytes);                                              // PrintNameLength
        std::memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
        std::memcpy(buffer.data() + 16 + substituteBytes + sizeof(wchar_t), printed.data(), printedBytes);
        DWORD returned = 0;
        made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                 nullptr, 0, &returned, nullptr);
        ::CloseHandle(folder);
    }
    if (made) return LinkMade::ByWindows;
    ::RemoveDirectoryW(link.c_str());  // Wine: FSCTL_SET_REPARSE_POINT is not supported
    return linkOnHost(link, target);
}

LinkMade makeSymbolicLink(const fs::path& link, const fs::path& target) {
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (fs::is_directory(target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // Wine's CreateSymbolicLinkW reports success and makes nothing.
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && present(link)) return LinkMade::ByWindows;
    return linkOnHost(link, target);
}

}  // namespace corvalink::test

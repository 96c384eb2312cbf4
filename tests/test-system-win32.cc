#include "test-system.h"

#include <windows.h>

#include "common/utf8-path.h"
#include "platform/program.h"

namespace corvalink::test {

bool onWindows() { return true; }

bool runningUnderWine() {
    // Wine's ntdll exports its version; Windows' does not.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::optional<std::string> plantSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    // Developer mode lets an ordinary user make links, as an attacker would.
    const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), unprivileged)) {
        DWORD attributes = ::GetFileAttributesW(link.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
        ::DeleteFileW(link.c_str());
    }
    // Wine 8's CreateSymbolicLinkW reports success and makes nothing. (A
    // Unix link made by /bin/ln from inside Wine was tried: starting a Unix
    // program unsettles the Wine process's sockets and files.)
    if (runningUnderWine()) return "Wine makes no symbolic links (CreateSymbolicLinkW is a stub)";
    return "CreateSymbolicLinkW made no link (error " + std::to_string(::GetLastError()) + ")";
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    ::SetEnvironmentVariableW(toPath(name).c_str(), value ? toPath(*value).c_str() : nullptr);
}

std::filesystem::path toolDoubleFolder(const std::filesystem::path&) {
    return toPath(platform::executablePath()).parent_path();
}

}  // namespace corvalink::test

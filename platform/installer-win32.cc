#include "platform/installer.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/win32-command-line.h"
#include "platform/win32-error.h"

namespace platform {
namespace {

class Win32HeldInstaller final : public HeldInstaller {
public:
    Win32HeldInstaller(std::string path, HANDLE file) : path_(std::move(path)), file_(file) {}
    ~Win32HeldInstaller() override { ::CloseHandle(file_); }
    const std::string& path() const override { return path_; }

private:
    std::string path_;
    HANDLE file_;
};

}  // namespace

bool installsUpdatesByInstaller() { return true; }

std::unique_ptr<HeldInstaller> holdInstaller(const std::string& path, std::string* error) {
    // Others may read (the system does, to start it) but neither write,
    // delete nor rename it while this handle is open.
    HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error) *error = win32CallFailed("CreateFileW", ::GetLastError());
        return nullptr;
    }
    return std::make_unique<Win32HeldInstaller>(path, file);
}

InstallerStart startInstaller(const HeldInstaller& installer, const std::vector<std::string>& args, bool elevate,
                              std::string* error) {
    if (!elevate) {
        ProcessOptions options;
        options.program = installer.path();
        options.args = args;
        return startDetached(options, error) ? InstallerStart::Started : InstallerStart::Failed;
    }
    std::wstring parameters;
    for (const auto& arg : args) parameters += (parameters.empty() ? L"" : L" ") + quoteArgument(widen(arg));
    const std::wstring file = widen(installer.path());
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        DWORD code = ::GetLastError();
        if (code == ERROR_CANCELLED) return InstallerStart::Declined;
        if (error) *error = win32CallFailed("ShellExecuteExW", code);
        return InstallerStart::Failed;
    }
    if (info.hProcess) ::CloseHandle(info.hProcess);
    return InstallerStart::Started;
}

}  // namespace platform

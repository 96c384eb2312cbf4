// Drive types, known folders and held paths through Win32. A path is held
// by opening each element with FILE_FLAG_OPEN_REPARSE_POINT (a link is
// opened itself, not followed) for reading without FILE_SHARE_DELETE:
// renaming or deleting an element needs delete access, which those open
// handles refuse to everyone until they are closed.
#include "platform/game-path.h"

#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/utf16.h"
#include "platform/win32-error.h"

namespace platform {
namespace {

class Win32HeldPath : public HeldPath {
public:
    ~Win32HeldPath() override {
        for (HANDLE handle : handles) ::CloseHandle(handle);
    }
    std::vector<HANDLE> handles;
};

// The path the system gives the opened handle, "\\?\" dropped; a path on a
// network share keeps its "\\?\UNC\" form and so matches no "X:\" path.
// Empty with *code set when the system gives none.
std::wstring finalPathOf(HANDLE handle, DWORD* code) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            *code = ::GetLastError();
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(n);  // n counts the terminator when the buffer was short
    }
    constexpr std::wstring_view kLocalPrefix = L"\\\\?\\";
    if (path.starts_with(kLocalPrefix) && path.size() > 6 && path[5] == L':') path.erase(0, kLocalPrefix.size());
    return path;
}

std::string knownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::string folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) folder = narrow(path);
    ::CoTaskMemFree(path);
    return folder.empty() ? folder : realFolderPath(folder);
}

}  // namespace

bool serviceAppliesFixes() { return true; }

bool isLocalFixedDrive(const std::string& driveRoot) { return ::GetDriveTypeW(widen(driveRoot).c_str()) == DRIVE_FIXED; }

SystemFolders systemFolders() { return {knownFolder(FOLDERID_Windows), knownFolder(FOLDERID_ProgramData)}; }

std::string realFolderPath(const std::string& folder) {
    HANDLE handle = ::CreateFileW(widen(folder).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return folder;
    DWORD code = 0;
    std::wstring path = finalPathOf(handle, &code);
    ::CloseHandle(handle);
    return path.empty() ? folder : narrow(path);
}

HoldOutcome holdPath(const std::string& path) {
    const std::wstring wide = widen(path);
    auto held = std::make_unique<Win32HeldPath>();
    // Each element in turn from the first below "X:\", so every element is
    // opened by name inside a folder that is already held.
    for (std::size_t end = wide.find(L'\\', 3);; end = wide.find(L'\\', end + 1)) {
        std::wstring upTo = wide.substr(0, end);
        HANDLE handle = ::CreateFileW(upTo.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD code = ::GetLastError();
            return {nullptr, code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND,
                    win32CallFailed("CreateFileW", code)};
        }
        held->handles.push_back(handle);
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
            return {nullptr, false, win32CallFailed("GetFileInformationByHandleEx", ::GetLastError())};
        // Some file systems (Wine's among them) show a link only in the
        // attributes read by name; the element is held, so the name still
        // leads to it.
        DWORD byName = ::GetFileAttributesW(upTo.c_str());
        DWORD attributes = tag.FileAttributes | (byName == INVALID_FILE_ATTRIBUTES ? 0 : byName);
        bool onDisk = ::GetFileType(handle) == FILE_TYPE_DISK;
        bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        held->elements.push_back({narrow(upTo), onDisk && folder, onDisk && !folder,
                                  (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
        if (end == std::wstring::npos) break;
    }
    DWORD code = 0;
    std::wstring finalPath = finalPathOf(held->handles.back(), &code);
    if (finalPath.empty()) return {nullptr, false, win32CallFailed("GetFinalPathNameByHandleW", code)};
    held->finalPath = narrow(finalPath);
    return {std::move(held), false, {}};
}

}  // namespace platform

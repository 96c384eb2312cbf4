// Atomic replacement on Windows: a temporary file beside the target, flushed,
// then moved over it with MoveFileExW, which replaces in one step.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "platform/utf16.h"
#include "platform/win32-error.h"

namespace platform {
namespace {

bool fail(std::string* error, const char* call, DWORD code) {
    if (error) *error = win32CallFailed(call, code);
    return false;
}

// A name no other writer in this or another process picks at the same time.
std::wstring temporaryNameFor(const std::wstring& path) {
    static std::atomic<unsigned> counter{0};
    return path + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L"-" +
           std::to_wstring(::GetTickCount64());
}

bool isFolder(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A reader that has the target open without delete sharing (most do) makes
// the move fail for a moment; a short retry rides that out.
bool moveOver(const std::wstring& from, const std::wstring& to, DWORD* code) {
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        *code = ::GetLastError();
        bool busy = *code == ERROR_ACCESS_DENIED || *code == ERROR_SHARING_VIOLATION || *code == ERROR_LOCK_VIOLATION;
        if (!busy || attempt == 50 || isFolder(to)) return false;
        ::Sleep(20);
    }
}

}  // namespace

// `mode` has no Windows meaning: the new file inherits the folder's access
// rules, which for the user's AppData already exclude other users.
bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned /*mode*/, std::string* error) {
    std::wstring target = widen(path);
    std::wstring tmp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 10 && file == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = temporaryNameFor(target);
        file = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) return fail(error, "CreateFileW", ::GetLastError());
    auto abandon = [&](const char* call) {
        DWORD code = ::GetLastError();
        ::CloseHandle(file);
        ::DeleteFileW(tmp.c_str());
        return fail(error, call, code);
    };
    for (std::size_t done = 0; done < bytes.size();) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return abandon("WriteFile");
        done += written;
    }
    if (!::FlushFileBuffers(file)) return abandon("FlushFileBuffers");
    if (!::CloseHandle(file)) {
        DWORD code = ::GetLastError();
        ::DeleteFileW(tmp.c_str());
        return fail(error, "CloseHandle", code);
    }
    DWORD code = 0;
    if (!moveOver(tmp, target, &code)) {
        ::DeleteFileW(tmp.c_str());
        return fail(error, "MoveFileExW", code);
    }
    return true;
}

bool renameReplacing(const std::string& from, const std::string& to, std::string* error) {
    DWORD code = 0;
    if (!moveOver(widen(from), widen(to), &code)) return fail(error, "MoveFileExW", code);
    return true;
}

namespace {

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
constexpr std::intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE's value

}  // namespace

OutputFile::~OutputFile() {
    if (handle_ != kClosed) ::CloseHandle(asHandle(handle_));
}

bool OutputFile::open(const std::string& path, std::string* error) {
    HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(error, "CreateFileW", ::GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool OutputFile::write(std::string_view bytes, std::string* error) {
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(asHandle(handle_), bytes.data(), chunk, &written, nullptr) || written == 0)
            return fail(error, "WriteFile", ::GetLastError());
        bytes.remove_prefix(written);
    }
    return true;
}

bool OutputFile::close(std::string* error) {
    HANDLE file = asHandle(handle_);
    handle_ = kClosed;
    if (!::CloseHandle(file)) return fail(error, "CloseHandle", ::GetLastError());
    return true;
}

bool createFolders(const std::string& path, unsigned /*mode*/) {
    std::filesystem::path folder(widen(path));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

}  // namespace platform

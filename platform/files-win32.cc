// Atomic replacement on Windows: a fresh temporary file beside the target,
// flushed, then moved over it with MoveFileExW, which replaces in one step.
#include "platform/files.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <filesystem>

#include "platform/utf16.h"
#include "platform/win32-error.h"

namespace platform {
namespace {

bool fail(std::string* error, const char* call, DWORD code) {
    if (error) *error = win32CallFailed(call, code);
    return false;
}

// "<target>.<16 random hex digits>.tmp"; empty when no random bytes came.
std::wstring freshNameBeside(const std::wstring& target) {
    unsigned char bytes[8];
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return {};
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return target + L"." + hex + L".tmp";
}

// Creates a new file beside `target` that nobody could have prepared:
// CREATE_NEW fails on any existing entry, and FILE_FLAG_OPEN_REPARSE_POINT
// keeps a symbolic link or junction at the name from being followed to a
// target that does not exist yet (CREATE_NEW alone resolves a link at the
// name, and may create the missing file it names).
// Returns the handle with *path set, or INVALID_HANDLE_VALUE with the last
// error set.
HANDLE createFresh(const std::wstring& target, DWORD share, std::wstring* path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        *path = freshNameBeside(target);
        if (path->empty()) {
            ::SetLastError(ERROR_GEN_FAILURE);
            return INVALID_HANDLE_VALUE;
        }
        HANDLE file = ::CreateFileW(path->c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        DWORD code = ::GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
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
    HANDLE file = createFresh(target, 0, &tmp);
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
    path_ = path;
    return true;
}

bool OutputFile::createBeside(const std::string& target, std::string* error) {
    std::wstring path;
    HANDLE file = createFresh(widen(target), FILE_SHARE_READ, &path);
    if (file == INVALID_HANDLE_VALUE) return fail(error, "CreateFileW", ::GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(file);
    path_ = narrow(path);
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

void OutputFile::discard() {
    if (handle_ != kClosed) ::CloseHandle(asHandle(handle_));
    handle_ = kClosed;
    if (!path_.empty()) ::DeleteFileW(widen(path_).c_str());
}

bool createFolders(const std::string& path, unsigned /*mode*/) {
    std::filesystem::path folder(widen(path));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

}  // namespace platform

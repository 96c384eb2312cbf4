// Child processes on Windows: CreateProcessW with an explicit list of the
// handles the child inherits, and overlapped pipes for captured output so one
// waiting thread can watch the process and both pipes at once. The process
// handle is kept until the Process is destroyed: it pins the process object,
// so TerminateProcess can never reach a different process that reused the id.
#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "platform/utf16.h"
#include "platform/win32-command-line.h"
#include "platform/win32-error.h"

namespace platform {
namespace {

// Handle wrapper that closes on destruction.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.h_, nullptr));
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(HANDLE h = nullptr) {
        if (h_) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

// The program name is parsed by different rules (no escapes at all), and a
// Windows file name cannot hold a quote: plain quotes always suffice.
std::wstring commandLine(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& a : args) line += L" " + quoteArgument(widen(a));
    return line;
}

bool isFile(const std::filesystem::path& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring systemFolder(UINT (*query)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH + 1];
    UINT n = query(buffer, MAX_PATH + 1);
    return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

std::wstring ourEnvironmentVariable(const wchar_t* name) {
    DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n);
    return value;
}

// The folders CreateProcess would search for a bare name, minus the current
// folder (a file planted there must not run): the running executable's
// folder, the system folders, then PATH. Relative PATH entries are skipped
// for the same reason.
std::vector<std::filesystem::path> searchFolders() {
    std::vector<std::filesystem::path> folders;
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) break;
        if (n < exe.size()) {
            exe.resize(n);
            folders.push_back(std::filesystem::path(exe).parent_path());
            break;
        }
        if (exe.size() >= 32768) break;
        exe.resize(exe.size() * 2);
    }
    for (auto query : {&::GetSystemDirectoryW, &::GetWindowsDirectoryW}) {
        std::wstring folder = systemFolder(query);
        if (!folder.empty()) folders.emplace_back(folder);
    }
    std::wstring path = ourEnvironmentVariable(L"PATH");
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring entry = path.substr(start, end - start);
        entry.erase(std::remove(entry.begin(), entry.end(), L'"'), entry.end());
        std::filesystem::path folder(entry);
        if (!entry.empty() && folder.is_absolute()) folders.push_back(folder);
        start = end + 1;
    }
    return folders;
}

// The file to start, or empty when there is none. A name without an
// extension gets ".exe", as CreateProcess does.
std::filesystem::path resolveProgram(const std::string& program) {
    std::filesystem::path name(widen(program));
    if (!name.has_extension()) name += L".exe";
    bool bare = program.find_first_of("/\\") == std::string::npos && !name.has_root_name();
    if (!bare) {
        // Relative to our current folder, never the child's working folder.
        std::error_code ec;
        auto full = std::filesystem::absolute(name, ec);
        return !ec && isFile(full) ? full.make_preferred() : std::filesystem::path();
    }
    for (const auto& folder : searchFolders()) {
        auto candidate = folder / name;
        if (isFile(candidate)) return candidate;
    }
    return {};
}

bool sameVariableName(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The name part of "NAME=value". Entries such as "=C:=C:\x" (the per-drive
// current folders) start with '=', which belongs to the name.
std::wstring_view variableName(std::wstring_view entry) {
    auto eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// Our environment with `extra` laid over it as a UTF-16 block. Names are
// compared without regard to case, as Windows does, so "PATH" replaces "Path".
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::wstring> entries;
    if (wchar_t* ours = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = ours; *p; p += std::wcslen(p) + 1) entries.emplace_back(p);
        ::FreeEnvironmentStringsW(ours);
    }
    for (const auto& [name, value] : extra) {
        std::wstring wideName = widen(name);
        std::erase_if(entries, [&](const std::wstring& e) { return sameVariableName(variableName(e), wideName); });
        entries.push_back(wideName + L"=" + widen(value));
    }
    // Windows expects the block sorted by name, ignoring case.
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        auto na = variableName(a), nb = variableName(b);
        return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(), static_cast<int>(nb.size()),
                                      TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// A pipe whose read end stays with us (overlapped, so it can be waited on)
// and whose write end the child inherits (ordinary synchronous writes). A
// named pipe, because anonymous pipes cannot do overlapped reads.
bool openCapturePipe(Handle& readEnd, Handle& writeEnd, std::string* error) {
    static std::atomic<unsigned> counter{0};
    std::wstring name = L"\\\\.\\pipe\\corvalink-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
    readEnd = Handle(::CreateNamedPipeW(name.c_str(),
                                        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                        0, 64 * 1024, 0, nullptr));
    if (!readEnd) {
        *error = win32CallFailed("CreateNamedPipeW", ::GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    writeEnd = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writeEnd) {
        *error = win32CallFailed("CreateFileW", ::GetLastError());
        readEnd.reset();
        return false;
    }
    return true;
}

// One captured stream: the pipe's read end with at most one read in flight.
struct Stream {
    Handle pipe;
    Handle event;  // manual reset, signalled when the read in flight completes
    OVERLAPPED ov{};
    bool pending = false;
    char buffer[8192];
    std::string data;

    void keep(DWORD n, std::size_t limit) {
        std::size_t room = limit > data.size() ? limit - data.size() : 0;
        data.append(buffer, std::min<std::size_t>(room, n));
    }

    void close() {
        if (pending) {
            ::CancelIoEx(pipe.get(), &ov);
            DWORD n = 0;
            ::GetOverlappedResult(pipe.get(), &ov, &n, TRUE);
            pending = false;
        }
        pipe.reset();
    }

    // Reads until a read has to wait (then it stays in flight) or the pipe
    // has ended (then it is closed).
    void startReads(std::size_t limit) {
        while (pipe && !pending) {
            ::ResetEvent(event.get());
            ov = OVERLAPPED{};
            ov.hEvent = event.get();
            DWORD n = 0;
            if (::ReadFile(pipe.get(), buffer, sizeof buffer, &n, &ov)) {
                keep(n, limit);
            } else if (::GetLastError() == ERROR_IO_PENDING) {
                pending = true;
            } else {
                close();  // ERROR_BROKEN_PIPE: every writer is gone
            }
        }
    }

    // Collects the read in flight once its event is set.
    void finishRead(std::size_t limit) {
        DWORD n = 0;
        bool ok = ::GetOverlappedResult(pipe.get(), &ov, &n, FALSE);
        pending = false;
        if (ok) keep(n, limit);
        else close();
    }

    // After the child has ended: takes what it wrote without waiting for a
    // grandchild that may still hold the pipe open.
    void drain(std::size_t limit) {
        if (!pipe) return;
        if (pending) {
            // A cancelled read never takes bytes; one that completed first
            // keeps them.
            ::CancelIoEx(pipe.get(), &ov);
            DWORD n = 0;
            bool ok = ::GetOverlappedResult(pipe.get(), &ov, &n, TRUE);
            pending = false;
            if (ok) keep(n, limit);
        }
        for (;;) {
            DWORD available = 0;
            if (!::PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
            ov = OVERLAPPED{};
            ov.hEvent = event.get();
            DWORD n = 0;
            DWORD want = std::min<DWORD>(available, sizeof buffer);
            if (!::ReadFile(pipe.get(), buffer, want, &n, &ov)) {
                if (::GetLastError() != ERROR_IO_PENDING || !::GetOverlappedResult(pipe.get(), &ov, &n, TRUE)) break;
            }
            keep(n, limit);
        }
        close();
    }
};

class Win32Process final : public Process {
public:
    Win32Process(Handle process, Handle out, Handle err, std::size_t limit) : process_(std::move(process)), limit_(limit) {
        streams_[0].pipe = std::move(out);
        streams_[1].pipe = std::move(err);
        for (auto& s : streams_)
            if (s.pipe) s.event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }

    ~Win32Process() override {
        kill();
        wait();
    }

    ExitStatus wait() override { return *waitUntil(INFINITE); }

    std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit) override {
        auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
        return waitUntil(static_cast<DWORD>(ms));
    }

    bool kill() override {
        std::lock_guard lock(reapMu_);
        if (reaped_) return false;
        // Fails (access denied) once the process has ended on its own. The
        // exit code -1 is what the contract reports for a forced end.
        return ::TerminateProcess(process_.get(), static_cast<UINT>(-1));
    }

    // WM_CLOSE to the child's top-level windows: a program that listens for
    // termination notifications has a hidden one. A console control event
    // would reach only processes on the sender's console, while each child
    // gets a hidden console of its own, and attaching to the child's console
    // would change the console of this whole process under its other
    // threads. A child with no window cannot be asked: the caller is told to
    // kill instead.
    bool requestStop() override {
        {
            std::lock_guard lock(reapMu_);
            if (reaped_) return false;
        }
        struct Search {
            DWORD pid;
            bool posted = false;
        } search{::GetProcessId(process_.get())};
        ::EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                if (owner == s->pid && ::PostMessageW(window, WM_CLOSE, 0, 0)) s->posted = true;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.posted;
    }

    std::string capturedStdout() const override {
        std::lock_guard lock(waitMu_);
        return streams_[0].data;
    }
    std::string capturedStderr() const override {
        std::lock_guard lock(waitMu_);
        return streams_[1].data;
    }

private:
    // Reads the pipes until the process has ended, then collects its exit
    // code. timeoutMs INFINITE waits without limit.
    std::optional<ExitStatus> waitUntil(DWORD timeoutMs) {
        std::lock_guard lock(waitMu_);
        if (status_) return status_;
        ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
        for (;;) {
            HANDLE waitOn[3] = {process_.get()};
            Stream* owner[3] = {nullptr};
            DWORD count = 1;
            for (auto& s : streams_) {
                s.startReads(limit_);
                if (s.pending) {
                    waitOn[count] = s.event.get();
                    owner[count++] = &s;
                }
            }
            DWORD wait = INFINITE;
            if (timeoutMs != INFINITE) {
                ULONGLONG now = ::GetTickCount64();
                wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
            }
            DWORD r = ::WaitForMultipleObjects(count, waitOn, FALSE, wait);
            if (r == WAIT_TIMEOUT) return std::nullopt;
            if (r == WAIT_OBJECT_0) break;
            if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) {
                owner[r - WAIT_OBJECT_0]->finishRead(limit_);
                continue;
            }
            // WAIT_FAILED: nothing sensible is left to wait for; fall through
            // to the exit code, which then reports the state as it is.
            break;
        }
        for (auto& s : streams_) s.drain(limit_);
        DWORD code = static_cast<DWORD>(-1);
        {
            std::lock_guard reap(reapMu_);
            ::WaitForSingleObject(process_.get(), INFINITE);
            ::GetExitCodeProcess(process_.get(), &code);
            reaped_ = true;
        }
        status_ = ExitStatus{static_cast<int>(code)};
        return status_;
    }

    const Handle process_;
    const std::size_t limit_;

    mutable std::mutex waitMu_;  // one waiter at a time; guards streams_ and status_
    Stream streams_[2];
    std::optional<ExitStatus> status_;

    std::mutex reapMu_;  // guards reaped_; kill() holds it so it never races the end of wait
    bool reaped_ = false;
};

// One job for the whole process, never closed: when this process ends, for
// whatever reason, Windows closes the handle and ends every process in it.
HANDLE ownerJob() {
    static HANDLE job = [] {
        HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
        if (!created) return created;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            ::CloseHandle(created);
            return static_cast<HANDLE>(nullptr);
        }
        return created;
    }();
    return job;
}

struct Started {
    Handle process;
    Handle out;  // read ends of the capture pipes, when captured
    Handle err;
};

std::optional<Started> launch(const ProcessOptions& options, std::string* error) {
    if (options.program.empty()) {
        *error = "CreateProcessW failed: empty program name";
        return std::nullopt;
    }
    std::filesystem::path program = resolveProgram(options.program);
    if (program.empty()) {
        *error = win32CallFailed("CreateProcessW", ERROR_FILE_NOT_FOUND) + " (" + options.program + ")";
        return std::nullopt;
    }

    // Standard input reads nothing; dropped output goes to NUL as well.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
    if (!nul) {
        *error = win32CallFailed("CreateFileW", ::GetLastError()) + " (NUL)";
        return std::nullopt;
    }
    Started started;
    Handle outWrite, errWrite;
    if ((options.stdoutMode == Output::Capture && !openCapturePipe(started.out, outWrite, error)) ||
        (options.stderrMode == Output::Capture && !openCapturePipe(started.err, errWrite, error)))
        return std::nullopt;

    // Only these handles reach the child, even though other threads may have
    // inheritable handles open (sockets are inheritable by default): a
    // listening socket must never outlive us in a child.
    HANDLE stdoutHandle = outWrite ? outWrite.get() : nul.get();
    HANDLE stderrHandle = errWrite ? errWrite.get() : nul.get();
    if (options.stderrMode == Output::IntoStdout) stderrHandle = stdoutHandle;
    std::vector<HANDLE> inherited{nul.get()};
    for (HANDLE h : {stdoutHandle, stderrHandle})
        if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);

    SIZE_T attributeSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<char> attributeStorage(attributeSize);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)) {
        *error = win32CallFailed("InitializeProcThreadAttributeList", ::GetLastError());
        return std::nullopt;
    }
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
    } listGuard{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        *error = win32CallFailed("UpdateProcThreadAttribute", ::GetLastError());
        return std::nullopt;
    }

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = nul.get();
    info.StartupInfo.hStdOutput = stdoutHandle;
    info.StartupInfo.hStdError = stderrHandle;
    info.lpAttributeList = attributes;

    std::wstring line = commandLine(program.native(), options.args);
    std::wstring workingDir = widen(options.workingDir);
    std::wstring environment;
    DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (!options.extraEnv.empty()) environment = environmentBlock(options.extraEnv);
    HANDLE job = nullptr;
    if (options.endsWithThisProcess) {
        job = ownerJob();
        if (!job) {
            *error = win32CallFailed("CreateJobObjectW", ::GetLastError());
            return std::nullopt;
        }
        // Suspended until it is in the job, so nothing it starts escapes.
        flags |= CREATE_SUSPENDED;
    }

    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                          environment.empty() ? nullptr : environment.data(),
                          workingDir.empty() ? nullptr : workingDir.c_str(), &info.StartupInfo, &pi)) {
        *error = win32CallFailed("CreateProcessW", ::GetLastError()) + " (" + options.program + ")";
        return std::nullopt;
    }
    if (job) {
        if (!::AssignProcessToJobObject(job, pi.hProcess)) {
            *error = win32CallFailed("AssignProcessToJobObject", ::GetLastError()) + " (" + options.program + ")";
            ::TerminateProcess(pi.hProcess, static_cast<UINT>(-1));
            ::CloseHandle(pi.hThread);
            ::CloseHandle(pi.hProcess);
            return std::nullopt;
        }
        ::ResumeThread(pi.hThread);
    }
    ::CloseHandle(pi.hThread);
    started.process = Handle(pi.hProcess);
    return started;  // our copies of the write ends close here: the child holds the only ones
}

}  // namespace

std::unique_ptr<Process> startProcess(const ProcessOptions& options, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    auto started = launch(options, error);
    if (!started) return nullptr;
    return std::make_unique<Win32Process>(std::move(started->process), std::move(started->out),
                                          std::move(started->err), options.captureLimit);
}

bool childrenEndWithOwner() { return true; }

int endProcessesRunning(const std::string& programPath) {
    std::error_code ec;
    const std::wstring wanted = std::filesystem::absolute(std::filesystem::path(widen(programPath)), ec).native();
    if (ec) return 0;
    const std::wstring fileName = std::filesystem::path(wanted).filename().native();
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    int ended = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == ::GetCurrentProcessId() ||
            ::CompareStringOrdinal(entry.szExeFile, -1, fileName.c_str(), -1, TRUE) != CSTR_EQUAL)
            continue;
        Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                     entry.th32ProcessID));
        if (!process) continue;
        std::wstring image(32768, L'\0');
        DWORD size = static_cast<DWORD>(image.size());
        if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) continue;
        image.resize(size);
        if (::CompareStringOrdinal(image.c_str(), -1, wanted.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
        if (::TerminateProcess(process.get(), static_cast<UINT>(-1))) {
            ::WaitForSingleObject(process.get(), 5000);
            ++ended;
        }
    }
    ::CloseHandle(snapshot);
    return ended;
}

// Windows keeps no zombies: closing our handle is all the cleanup there is.
bool startDetached(const ProcessOptions& options, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    ProcessOptions quiet = options;
    quiet.stdoutMode = quiet.stderrMode = Output::Drop;
    return launch(quiet, error).has_value();
}

}  // namespace platform

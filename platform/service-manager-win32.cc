// The Windows service control manager. The dispatcher runs the service main
// on a thread of its own; the control handler turns Stop and Shutdown into
// one stop request that the service main waits for.
#include <windows.h>
#include <tlhelp32.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/service-manager.h"

namespace platform {
namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// State shared between the dispatcher's threads and runUnderServiceManager.
struct ServiceState {
    std::wstring name;
    const ServiceCallbacks* callbacks = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;

    std::mutex mu;  // guards stopRequested and status
    std::condition_variable stopCv;
    bool stopRequested = false;
    SERVICE_STATUS status{};

    void report(DWORD state, DWORD accepted) {
        std::lock_guard lock(mu);
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = state;
        status.dwControlsAccepted = accepted;
        status.dwWin32ExitCode = NO_ERROR;
        status.dwServiceSpecificExitCode = 0;
        status.dwCheckPoint = 0;
        status.dwWaitHint = 0;
        SetServiceStatus(handle, &status);
    }
};

ServiceState service;

DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_INTERROGATE: {
            // Report back the status as it stands.
            std::lock_guard lock(service.mu);
            SetServiceStatus(service.handle, &service.status);
            return NO_ERROR;
        }
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN: {
            {
                std::lock_guard lock(service.mu);
                service.stopRequested = true;
            }
            service.stopCv.notify_all();
            return NO_ERROR;
        }
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    service.handle = RegisterServiceCtrlHandlerExW(service.name.c_str(), controlHandler, nullptr);
    if (!service.handle) return;
    service.report(SERVICE_START_PENDING, 0);
    if (service.callbacks->start) service.callbacks->start();
    service.report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    {
        std::unique_lock lock(service.mu);
        service.stopCv.wait(lock, [] { return service.stopRequested; });
    }
    service.report(SERVICE_STOP_PENDING, 0);
    if (service.callbacks->stop) service.callbacks->stop();
    service.report(SERVICE_STOPPED, 0);
}

// The snapshot entry of process `pid`, if it is running.
std::optional<PROCESSENTRY32W> processEntry(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::optional<PROCESSENTRY32W> found;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            found = entry;
            break;
        }
    }
    CloseHandle(snapshot);
    return found;
}

}  // namespace

bool startedByServiceManager() {
    auto self = processEntry(GetCurrentProcessId());
    if (!self) return false;
    auto parent = processEntry(self->th32ParentProcessID);
    return parent && CompareStringOrdinal(parent->szExeFile, -1, L"services.exe", -1, TRUE) == CSTR_EQUAL;
}

int runUnderServiceManager(const std::string& serviceName, const ServiceCallbacks& callbacks) {
    service.name = widen(serviceName);
    service.callbacks = &callbacks;
    std::vector<wchar_t> name(service.name.begin(), service.name.end());
    name.push_back(L'\0');
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

}  // namespace platform

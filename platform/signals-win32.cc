// Console control events. Windows calls the handler on a thread of its own,
// so it may use ordinary synchronisation: it sets an auto-reset event that
// the waiting thread consumes. An event set before anyone waits stays set.
#include "platform/signals.h"

#include <windows.h>

namespace platform {
namespace {

HANDLE notified = nullptr;

// After a close, log-off or shut-down event Windows ends the process as soon
// as the handler returns. Holding it gives the program time to shut down; the
// program's own exit ends this thread sooner.
constexpr DWORD kShutdownGraceMs = 5000;

BOOL WINAPI onConsoleEvent(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            ::SetEvent(notified);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ::SetEvent(notified);
            ::Sleep(kShutdownGraceMs);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void listenForTerminationNotifications() {
    if (notified) return;
    notified = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (notified) ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForTerminationNotification() {
    if (notified) ::WaitForSingleObject(notified, INFINITE);
}

}  // namespace platform

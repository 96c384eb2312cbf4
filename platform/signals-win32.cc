// Console control events and, for a GUI program, which has no console, the
// messages Windows sends top-level windows instead: WM_ENDSESSION at log-off
// and shut-down, WM_CLOSE from `taskkill` without /f (and Process::
// requestStop). Both handlers run on threads of their own and set an
// auto-reset event that the waiting thread consumes. An event set before
// anyone waits stays set.
#include "platform/signals.h"

#include <windows.h>

#include <thread>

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

LRESULT CALLBACK onWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The process ends once this returns: the same grace as above.
            if (wParam) {
                ::SetEvent(notified);
                ::Sleep(kShutdownGraceMs);
            }
            return 0;
        case WM_CLOSE:
            ::SetEvent(notified);
            return 0;  // the program ends itself; the window goes with it
        default:
            return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

// One hidden top-level window (a message-only window gets no session
// messages) with its message loop on a thread of its own. Best effort: with
// no window the console events still work.
void watchWindowMessages() {
    std::thread([] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = onWindowMessage;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"CorvalinkNotifications";
        if (!::RegisterClassW(&windowClass)) return;
        HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"Corvalink", 0, 0, 0, 0, 0, nullptr, nullptr,
                                        windowClass.hInstance, nullptr);
        if (!window) return;
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    }).detach();
}

}  // namespace

void listenForTerminationNotifications() {
    if (notified) return;
    notified = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!notified) return;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    watchWindowMessages();
}

void waitForTerminationNotification() {
    if (notified) ::WaitForSingleObject(notified, INFINITE);
}

}  // namespace platform

// Interrupt and termination notifications (POSIX: SIGINT and SIGTERM;
// Windows: the console's Ctrl-C, Ctrl-Break, close, log-off and shut-down
// events, and for a program without a console log-off and shut-down
// (WM_ENDSESSION) and WM_CLOSE at a hidden window of its own).
#pragma once

namespace platform {

// Starts listening for the notifications; call once, early in main, before
// the threads that should not see them are started. Until then the
// platform's default handling applies.
void listenForTerminationNotifications();

// Blocks until the first notification after listenForTerminationNotifications
// arrives (one that came in between is kept and returns at once).
void waitForTerminationNotification();

}  // namespace platform

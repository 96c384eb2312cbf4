// Running as a system service. Windows: the service control manager, with
// StartPending -> Running (accepting Stop and Shutdown) -> StopPending ->
// Stopped. Linux: systemd's notify protocol (READY=1, STOPPING=1), with
// SIGTERM or SIGINT as the stop request.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Whether a service manager started this process. Windows: the parent
// process is services.exe (the service dispatcher cannot tell: it also
// accepts a program started from a console). Linux: NOTIFY_SOCKET is set.
bool startedByServiceManager();

struct ServiceCallbacks {
    // Begins serving; must not block. Called after "starting" is reported.
    std::function<void()> start;
    // The clean-up on a stop request; "running" has become "stopping".
    std::function<void()> stop;
};

// Runs the service under its manager until a stop request has been handled,
// then returns the process exit status (0 after a clean stop, non-zero when
// the manager could not be reached). Blocks.
int runUnderServiceManager(const std::string& serviceName, const ServiceCallbacks& callbacks);

}  // namespace platform

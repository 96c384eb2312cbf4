// `net session` lists the server's sessions, which only an administrator may
// do: its exit code answers the question without touching any setting.
#include "platform/admin.h"

#include <chrono>

#include "platform/process.h"

namespace platform {

bool isRunningAsAdmin() {
    ProcessOptions options;
    options.program = "net";  // found in the system folder, never the current one
    options.args = {"session"};
    auto probe = startProcess(options, nullptr);
    if (!probe) return false;
    // A probe that hangs must not hang its caller; the destructor ends it.
    auto status = probe->waitFor(std::chrono::seconds(30));
    return status && status->exitCode == 0;
}

}  // namespace platform

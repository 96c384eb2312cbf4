// The privileged service mode, chosen by "--service" on the command line.
#pragma once

namespace corvalink {

// Runs the whole service mode and returns the process exit status.
int runAsWindowsService();

}  // namespace corvalink

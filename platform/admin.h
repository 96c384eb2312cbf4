// The administrator test.
#pragma once

namespace platform {

// Windows: true exactly when `net session` (window hidden, no input, output
// dropped) starts and exits with code 0. Elsewhere: the effective user id is
// 0. Probes anew on every call (it starts a process on Windows); safe from
// several threads at once.
bool isRunningAsAdmin();

}  // namespace platform

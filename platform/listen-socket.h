// Socket options for a listening socket on a fixed port.
#pragma once

#include <cstdint>

namespace platform {

// Called on a fresh TCP socket before bind. POSIX: SO_REUSEADDR, so a
// restart right after a quit finds the port free while old connections sit
// in TIME_WAIT. Windows: SO_EXCLUSIVEADDRUSE, so no other program can bind
// the same port over ours. Returns false when the option could not be set.
bool prepareListenSocket(std::uintptr_t nativeHandle);

}  // namespace platform

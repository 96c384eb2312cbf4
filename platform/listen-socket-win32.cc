#include <winsock2.h>

#include "platform/listen-socket.h"

namespace platform {

// Windows lets another program bind a port that is already listening unless
// the first owner asks for exclusive use; restarting is not hindered by
// TIME_WAIT connections either way.
bool prepareListenSocket(std::uintptr_t nativeHandle) {
    BOOL on = TRUE;
    return ::setsockopt(static_cast<SOCKET>(nativeHandle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                        reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

}  // namespace platform

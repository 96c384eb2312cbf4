#include <sys/socket.h>

#include "platform/listen-socket.h"

namespace platform {

bool prepareListenSocket(std::uintptr_t nativeHandle) {
    int on = 1;
    return ::setsockopt(static_cast<int>(nativeHandle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

}  // namespace platform

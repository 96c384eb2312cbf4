// systemd's notify protocol: one datagram per state change to the socket
// named by NOTIFY_SOCKET (a path, or an abstract name starting with '@').
#include "platform/service-manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/folders.h"
#include "platform/signals.h"

namespace platform {
namespace {

bool notifyServiceManager(const std::string& state) {
    std::string socketPath = environmentVariable("NOTIFY_SOCKET");
    if (socketPath.empty() || socketPath.size() >= sizeof(sockaddr_un::sun_path)) return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size());
    bool sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len) ==
                static_cast<ssize_t>(state.size());
    ::close(fd);
    return sent;
}

}  // namespace

bool startedByServiceManager() { return !environmentVariable("NOTIFY_SOCKET").empty(); }

int runUnderServiceManager(const std::string&, const ServiceCallbacks& callbacks) {
    listenForTerminationNotifications();
    if (callbacks.start) callbacks.start();
    notifyServiceManager("READY=1");
    waitForTerminationNotification();
    notifyServiceManager("STOPPING=1");
    if (callbacks.stop) callbacks.stop();
    return 0;
}

}  // namespace platform

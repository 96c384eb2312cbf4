// SIGINT and SIGTERM reach a self-pipe; the waiting thread reads it. The
// handler only writes one byte, which is async-signal-safe.
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

int notifyPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] auto n = ::write(notifyPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void listenForTerminationNotifications() {
    if (notifyPipe[0] >= 0) return;
    if (::pipe2(notifyPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The read end blocks; the write end never does, so a burst of signals
    // cannot stall the handler.
    ::fcntl(notifyPipe[0], F_SETFL, ::fcntl(notifyPipe[0], F_GETFL) & ~O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

void waitForTerminationNotification() {
    char byte;
    while (::read(notifyPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace platform

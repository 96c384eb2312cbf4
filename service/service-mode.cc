#include "service/service-mode.h"

#include <cstdio>

namespace corvalink {

// The service host is not built yet: say so plainly instead of pretending to
// serve, so an installed service fails visibly.
int runAsWindowsService() {
    std::fputs("corvalink: the service mode is not available in this build\n", stderr);
    return 2;
}

}  // namespace corvalink

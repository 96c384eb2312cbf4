#include <unistd.h>

#include "platform/admin.h"

namespace platform {

bool isRunningAsAdmin() { return ::geteuid() == 0; }

}  // namespace platform

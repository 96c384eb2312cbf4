#include "platform/memory.h"

#include <malloc.h>

namespace platform {

// The C runtime's heap gives its free blocks back to the system.
void releaseFreeMemory() { _heapmin(); }

}  // namespace platform

#include "platform/memory.h"

#include <malloc.h>

namespace platform {

// glibc: every arena, free pages in the middle of the heap included.
void releaseFreeMemory() { malloc_trim(0); }

}  // namespace platform

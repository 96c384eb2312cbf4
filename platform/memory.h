// The process's heap: memory the allocator holds free goes back to the
// system on request. A burst of connections leaves its freed buffers spread
// through the heap, where the allocator's own trimming (only at the top)
// never reaches them.
#pragma once

namespace platform {

void releaseFreeMemory();

}  // namespace platform

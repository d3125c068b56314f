// What the process can do about its own resident memory.
#pragma once

namespace tavrin::ProcessMemory {

// Hands the pages the allocator holds free back to the system, from the middle of its heaps too:
// after a large read is let go, the process's resident size falls back instead of staying at its peak.
void returnFreePages();

} // namespace tavrin::ProcessMemory

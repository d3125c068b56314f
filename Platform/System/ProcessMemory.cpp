// Returning free heap pages through glibc.
#include "Platform/System/ProcessMemory.h"

#include <malloc.h>

namespace tavrin::ProcessMemory {

void returnFreePages()
{
    ::malloc_trim(0);
}

} // namespace tavrin::ProcessMemory

#include "HeapRelease.h"

// Any C library header tells whether this is the GNU one.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void HeapRelease::releaseFreed()
{
#if defined(__GLIBC__)
    // Every arena, the library threads' included.
    malloc_trim(0);
#endif
}

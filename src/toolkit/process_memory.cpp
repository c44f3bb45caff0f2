#include "toolkit/process_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace toolkit {

void shareOneHeapBetweenThreads() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace toolkit

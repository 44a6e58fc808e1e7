#include "service/memory_tuning.h"

#include <malloc.h>

namespace cheyuan {

void KeepLargeReplyMemory() {
    // Blocks up to 32 MiB (glibc's ceiling for this threshold) come from the heap, and the
    // heap is trimmed only past 256 MiB of free space at its top.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace cheyuan
